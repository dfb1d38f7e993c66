#include "platform/win32/resource.h"

#include <windows.h>

#include "platform/win32/sys.h"

namespace zelq::res {

Result<std::string_view> programData(std::string_view name) {
    std::wstring wname = sys::widen(name);
    HMODULE self = GetModuleHandleW(nullptr);
    auto failed = [&] { return fail(sys::lastError("load resource " + std::string(name))); };
    HRSRC found = FindResourceW(self, wname.c_str(), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (!found) return failed();
    DWORD size = SizeofResource(self, found);
    HGLOBAL loaded = LoadResource(self, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) return failed();
    return std::string_view(static_cast<const char*>(data), size);
}

}  // namespace zelq::res
