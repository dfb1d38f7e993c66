#include "platform/win32/dll.h"

#include <windows.h>

#include "platform/win32/sys.h"

namespace zelq::sys {

void detail::unload(Module m) {
    if (m.owned) FreeLibrary(static_cast<HMODULE>(m.handle));
}

Result<Dll> Dll::system(const wchar_t* name) {
    HMODULE m = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!m) return fail(lastError("load " + narrow(name)));
    return Dll({m, true});
}

Result<Dll> Dll::atPath(const std::wstring& path) {
    HMODULE m = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!m) return fail(lastError("load " + narrow(path)));
    return Dll({m, true});
}

Dll Dll::mapped(const wchar_t* name) {
    HMODULE m = GetModuleHandleW(name);
    return m ? Dll({m, false}) : Dll();
}

Result<void*> Dll::address(const char* name) const {
    if (!*this) return fail(systemError(ERROR_MOD_NOT_FOUND));
    FARPROC p = GetProcAddress(static_cast<HMODULE>(get()), name);
    if (!p) return fail(lastError());
    return reinterpret_cast<void*>(p);
}

void restrictDllSearch() {
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    SetDllDirectoryW(L"");  // also drops the current folder for older callers of LoadLibrary
    SetSearchPathMode(BASE_SEARCH_PATH_ENABLE_SAFE_SEARCHMODE | BASE_SEARCH_PATH_PERMANENT);
}

}  // namespace zelq::sys
