#include "platform/win32/dll.h"

#include "platform/win32/sys.h"

namespace zelq::sys {

Result<Dll> Dll::system(const wchar_t* name) {
    HMODULE m = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!m) return fail(lastError("load " + narrow(name)));
    return Dll(m, true);
}

Result<Dll> Dll::atPath(const std::wstring& path) {
    HMODULE m = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!m) return fail(lastError("load " + narrow(path)));
    return Dll(m, true);
}

Dll Dll::mapped(const wchar_t* name) { return Dll(GetModuleHandleW(name), false); }

FARPROC Dll::proc(const char* name) const { return module_ ? GetProcAddress(module_, name) : nullptr; }

void Dll::reset() {
    if (module_ && owned_) FreeLibrary(module_);
    module_ = nullptr;
}

}  // namespace zelq::sys
