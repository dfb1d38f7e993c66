// The runtime loader. The program runs elevated, so everything that decides
// which DLL gets loaded must be beyond the reach of an unprivileged user.
// Microsoft's loader library (WebView2Loader.dll) is not used, wherever it
// lies: it picks the runtime by the WEBVIEW2_* variables and by loader
// policies (the user's hive's too), and falls back to a per-user runtime;
// the variables and a per-user install are within reach of any process of
// the user. Instead the per-machine runtime
// is found in HKLM and its DLL loaded by absolute path, only when Microsoft
// signed it, only from a local volume, and only from folders that nobody but
// the system and the administrators can change: the runtime starts its
// browser programs from there, and those are not checked one by one. The
// WEBVIEW2_* variables are cleared before the runtime starts, because the
// runtime reads some of them itself.
#include "platform/webview/loader.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/devtrace.h"
#include "core/paths.h"
#include "core/runtime_version.h"
#include "core/volume.h"
#include "platform/webview/com.h"
#include "platform/win32/acl.h"
#include "platform/win32/dll.h"
#include "platform/win32/files.h"
#include "platform/win32/registry.h"
#include "platform/win32/sys.h"
#include "platform/win32/trust.h"
#include "zelq/build_settings.h"

namespace zelq::webview {
namespace {

#if defined(__aarch64__)
constexpr wchar_t arch[] = L"arm64";
#elif defined(__x86_64__)
constexpr wchar_t arch[] = L"x64";
#else
constexpr wchar_t arch[] = L"x86";
#endif

// Who signs the runtime.
constexpr char runtimeSigner[] = "Microsoft Corporation";

// A release build also asks for one of Microsoft's own roots, as Windows
// lists them. A development build cannot: the stand-in runtime is signed
// under a test root that only the test machine trusts.
constexpr trust::Roots runtimeRoots = releaseBuild ? trust::Roots::microsoft : trust::Roots::machine;

// Search order of the release channels: stable, beta, dev, canary.
constexpr std::array<const wchar_t*, 4> channels = {
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
    L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",
    L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",
};

// A path that names a share is refused before it is opened; the held
// handle's volume decides for the rest (a drive letter can lead to a share).
Result<void> refuseShareByName(const std::wstring& path) {
    std::string shown = sys::narrow(path);
    if (!namesNetworkPath(shown)) return {};
    return fail("load " + shown + ": " + notLocalReason(VolumeFacts{.finalPath = shown}).value_or("refused"));
}

// The runtime's EmbeddedBrowserWebView.dll lies in VERSION\EBWebView\ARCH;
// the browser programs it starts lie in VERSION. Those three folders hold
// code, the ones above lead to it: none may be changeable by others than the
// administrators. The DLL must lie on a local volume: on a network volume
// the server decides what the load maps, whatever the check read. Its own
// imports come from the system folder only.
Result<sys::Dll> loadRuntime(const std::wstring& path) {
    ZELQ_TRACE_SPAN("runtime check and load");
    if constexpr (benchSwitches) {
        // What the program takes without the check, for the benchmarks alone.
        if (sys::getEnv("ZELQ_BENCH_SKIP_RUNTIME_CHECK").value_or("") == "1") return sys::Dll::atPath(path);
    }
    ZELQ_TRY(refuseShareByName(path));
    return trust::loadSigned(path, runtimeSigner, runtimeRoots, [&](void* file, const std::wstring& real) -> Result<void> {
        ZELQ_TRY(files::refuseRemoteVolume(file, sys::narrow(path), "load"));
        if (auto ok = acl::checkFoldersOf(real, 3); !ok) return fail(wrap(ok.error(), "load " + sys::narrow(path)));
        return {};
    });
}

constexpr sys::Symbol<wv2::CreateEnvironmentInternal> createEnvironment{wv2::runtimeExport};

// The DLL's start function by name. The DLL then stays loaded for the life of
// the process: the browser objects live in it.
template <class F>
Result<F> entry(sys::Dll dll, const std::wstring& path, sys::Symbol<F> symbol) {
    auto fn = dll.get(symbol);
    if (!fn) return fail(sys::narrow(path) + " has no " + symbol.name);
    dll.keep();
    return *fn;
}

void clearWebView2Variables() {
    for (const std::wstring& entry : sys::environment()) {
        size_t eq = entry.find(L'=', 1);  // "=C:=C:\dir" entries start with '='
        if (eq == std::wstring::npos) continue;
        std::wstring name = entry.substr(0, eq);
        if (name.size() >= 9 && CompareStringOrdinal(name.data(), 9, L"WEBVIEW2_", 9, TRUE) == CSTR_EQUAL)
            SetEnvironmentVariableW(name.c_str(), nullptr);
    }
}

// The DLL of an installed (evergreen) runtime registered under `root`:
// channels in order; a too-old or incomplete install is passed over.
std::optional<std::wstring> findRegistered(HKEY root) {
    for (const wchar_t* channel : channels) {
        std::wstring subkey = std::wstring(L"Software\\Microsoft\\EdgeUpdate\\ClientState\\") + channel;
        auto key = sys::RegistryKey::open(root, subkey, KEY_WOW64_32KEY);
        auto folder = key ? key->text(L"EBWebView") : std::nullopt;
        if (!folder || !isAbsolutePath(*folder)) continue;
        std::wstring versionFolder(trimTrailingSeparators(*folder));
        if (!usableRuntimeFolder(sys::narrow(versionFolder))) continue;
        std::wstring dll = versionFolder + L"\\EBWebView\\" + arch + L"\\EmbeddedBrowserWebView.dll";
        if (files::isFile(dll)) return dll;
    }
    return std::nullopt;
}

// The per-machine runtime. A per-user install (HKCU) lives in the user's own
// folders, where any process of the user can replace the browser programs
// it starts; an elevated program must not run them.
Result<std::wstring> findInstalledRuntime() {
    if (auto dll = findRegistered(HKEY_LOCAL_MACHINE)) return *dll;
    if (auto user = findRegistered(HKEY_CURRENT_USER))
        return fail("only a per-user WebView2 runtime is installed (" + sys::narrow(*user) +
                    "), and an elevated program uses only a per-machine one: install the Microsoft Edge "
                    "WebView2 Runtime for all users");
    return fail("no WebView2 runtime found (install the Microsoft Edge WebView2 Runtime)");
}

// A copy the caller frees with CoTaskMemFree.
HRESULT taskCopy(const std::wstring& text, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (!*out) return E_OUTOFMEMORY;
    std::copy(text.c_str(), text.c_str() + text.size() + 1, *out);
    return S_OK;
}

// The options the browser starts with: browser arguments and the oldest
// runtime the program accepts, read by the runtime and never changed. Every
// host on one profile folder must give the same ones while its browser runs,
// or the runtime refuses the later host's browser.
class EnvironmentOptions final : public com::Unknown<wv2::ICoreWebView2EnvironmentOptions, EnvironmentOptions> {
public:
    explicit EnvironmentOptions(std::wstring arguments) : arguments_(std::move(arguments)) {}

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* out) override { return taskCopy(arguments_, out); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* out) override { return taskCopy(L"", out); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* out) override {
        std::wstring text;
        for (uint32_t part : minimumRuntime) text += (text.empty() ? L"" : L".") + std::to_wstring(part);
        return taskCopy(text, out);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* out) override {
        return out ? (*out = FALSE, S_OK) : E_POINTER;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

private:
    friend class com::Unknown<wv2::ICoreWebView2EnvironmentOptions, EnvironmentOptions>;
    ~EnvironmentOptions() = default;

    std::wstring arguments_;
};

}  // namespace

Result<void> startEnvironment(const std::wstring& userDataFolder, const std::wstring& browserArguments,
                              wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    clearWebView2Variables();
    std::wstring runtime = ZELQ_TRY(findInstalledRuntime());
    auto create =
        ZELQ_TRY(entry(ZELQ_TRY(loadRuntime(runtime)), runtime, createEnvironment));
    com::com_ptr<wv2::ICoreWebView2EnvironmentOptions> options;
    if (!browserArguments.empty())
        options = com::com_ptr<wv2::ICoreWebView2EnvironmentOptions>::attach(new EnvironmentOptions(browserArguments));
    HRESULT hr = create(true, 0, userDataFolder.c_str(), options.get(), handler);
    if (FAILED(hr)) return fail(sys::hresultError("start WebView2 from " + sys::narrow(runtime), hr));
    return {};
}

}  // namespace zelq::webview
