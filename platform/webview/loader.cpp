// The runtime loader. The program runs elevated, so everything that decides
// which DLL gets loaded must be beyond the reach of an unprivileged user: DLLs
// are loaded by absolute path only (never from the current folder or PATH),
// a DLL from outside the system folder only when Microsoft signed it, the
// user-writable WEBVIEW2_* variables are not read, and they are cleared
// before the runtime starts because the runtime reads some of them itself.
#include "platform/webview/loader.h"

#include <array>
#include <optional>
#include <vector>

#include "core/version.h"
#include "platform/win32/sys.h"
#include "platform/win32/trust.h"

namespace zelq::webview {
namespace {

#if defined(__aarch64__)
constexpr wchar_t arch[] = L"arm64";
#elif defined(__x86_64__)
constexpr wchar_t arch[] = L"x64";
#else
constexpr wchar_t arch[] = L"x86";
#endif

// Who signs the loader library and the runtime.
constexpr char runtimeSigner[] = "Microsoft Corporation";

// Search order of the release channels: stable, beta, dev, canary.
constexpr std::array<const wchar_t*, 4> channels = {
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
    L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",
    L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",
};

bool isFile(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// "C:\..." or "\\server\...": a path that cannot be resolved against the
// current folder.
bool isAbsolute(const std::wstring& p) {
    if (p.size() >= 3 && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/')) return true;
    return p.size() >= 3 && p[0] == L'\\' && p[1] == L'\\';
}

std::wstring folderOf(const std::wstring& path) {
    size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

std::wstring systemFolder() {
    wchar_t buf[MAX_PATH];
    UINT n = GetSystemDirectoryW(buf, MAX_PATH);
    return n == 0 || n >= MAX_PATH ? std::wstring() : std::wstring(buf, n);
}

// Only administrators write to the system folder. Anywhere else (beside a
// program started from a downloads folder, a per-user runtime) the user may
// have put the DLL, so it has to carry Microsoft's signature. Either way its
// own imports come from the system folder only.
Result<HMODULE> loadByPath(const std::wstring& path, bool inSystemFolder) {
    if (!inSystemFolder) return trust::loadSigned(path, runtimeSigner);
    HMODULE m = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!m) return fail(sys::opError("load", sys::narrow(path), GetLastError()));
    return m;
}

Error startError(const std::wstring& dll, HRESULT hr) {
    return Error::withCode("start WebView2 from " + sys::narrow(dll) + ": " + sys::systemMessage(uint32_t(hr)),
                           uint32_t(hr));
}

void clearWebView2Variables() {
    std::vector<std::wstring> names;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
            std::wstring_view entry(p);
            size_t eq = entry.find(L'=', 1);  // "=C:=C:\dir" entries start with '='
            if (eq == std::wstring_view::npos) continue;
            std::wstring_view name = entry.substr(0, eq);
            if (name.size() >= 9 && CompareStringOrdinal(name.data(), 9, L"WEBVIEW2_", 9, TRUE) == CSTR_EQUAL)
                names.emplace_back(name);
        }
        FreeEnvironmentStringsW(block);
    }
    for (const auto& n : names) SetEnvironmentVariableW(n.c_str(), nullptr);
}

std::optional<std::wstring> readRegistryText(HKEY root, const std::wstring& subkey, const wchar_t* value) {
    HKEY key;
    if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) return std::nullopt;
    std::optional<std::wstring> text;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, value, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
        std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
        size = DWORD(buf.size() * sizeof(wchar_t));
        if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) == ERROR_SUCCESS &&
            type == REG_SZ) {
            buf.resize(wcsnlen(buf.data(), size / sizeof(wchar_t)));
            text = std::move(buf);
        }
    }
    RegCloseKey(key);
    return text;
}

// The installed (evergreen) runtime's EmbeddedBrowserWebView.dll: channels in
// order, per-machine before per-user inside each; a too-old or incomplete
// install is passed over.
std::optional<std::wstring> findInstalledRuntime() {
    for (const wchar_t* channel : channels) {
        std::wstring subkey = std::wstring(L"Software\\Microsoft\\EdgeUpdate\\ClientState\\") + channel;
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            auto folder = readRegistryText(root, subkey, L"EBWebView");
            if (!folder || !isAbsolute(*folder)) continue;
            while (!folder->empty() && folder->back() == L'\\') folder->pop_back();
            if (!usableRuntimeFolder(sys::narrow(*folder))) continue;
            std::wstring dll = *folder + L"\\EBWebView\\" + arch + L"\\EmbeddedBrowserWebView.dll";
            if (isFile(dll)) return dll;
        }
    }
    return std::nullopt;
}

}  // namespace

Result<std::wstring> programPath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
        if (n == 0) return fail(Error::withCode("read program path: " + sys::systemMessage(GetLastError()), GetLastError()));
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        if (buf.size() >= 32768) return fail("read program path: " + sys::systemMessage(ERROR_INSUFFICIENT_BUFFER));
        buf.resize(buf.size() * 2);
    }
}

Result<void> startEnvironment(const std::wstring& userDataFolder,
                              wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    clearWebView2Variables();

    struct Place {
        std::wstring path;
        bool inSystemFolder;
    };
    std::vector<Place> loaders;
    if (auto exe = programPath(); exe && isAbsolute(*exe))
        loaders.push_back({folderOf(*exe) + L"\\WebView2Loader.dll", false});
    if (auto sysdir = systemFolder(); !sysdir.empty()) loaders.push_back({sysdir + L"\\WebView2Loader.dll", true});
    for (const auto& [path, inSystemFolder] : loaders) {
        if (!isFile(path)) continue;
        HMODULE dll = ZELQ_TRY(loadByPath(path, inSystemFolder));
        auto create = reinterpret_cast<wv2::CreateEnvironmentWithOptions>(
            reinterpret_cast<void*>(GetProcAddress(dll, wv2::loaderExport)));
        if (!create) return fail(sys::narrow(path) + " has no " + wv2::loaderExport);
        HRESULT hr = create(nullptr, userDataFolder.c_str(), nullptr, handler);
        if (FAILED(hr)) return fail(startError(path, hr));
        return {};
    }

    auto runtime = findInstalledRuntime();
    if (!runtime) return fail("no WebView2 runtime found (install the Microsoft Edge WebView2 Runtime)");
    // Stays loaded for the life of the process: the browser objects live in it.
    HMODULE dll = ZELQ_TRY(loadByPath(*runtime, false));
    auto create = reinterpret_cast<wv2::CreateEnvironmentInternal>(
        reinterpret_cast<void*>(GetProcAddress(dll, wv2::runtimeExport)));
    if (!create) return fail(sys::narrow(*runtime) + " has no " + wv2::runtimeExport);
    HRESULT hr = create(true, 0, userDataFolder.c_str(), nullptr, handler);
    if (FAILED(hr)) return fail(startError(*runtime, hr));
    return {};
}

}  // namespace zelq::webview
