#include "platform/win32/sys.h"

#include <windows.h>

#include <cwchar>

#include "core/text.h"
#include "platform/win32/dll.h"

namespace zelq::sys {

std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
    return w;
}

std::string narrow(std::wstring_view w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

namespace {

// Text from one message table, or empty when it has none for the code.
std::string messageFrom(HMODULE table, uint32_t code) {
    const DWORD flags = (table ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM) |
                        FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;
    for (DWORD lang : {DWORD(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), DWORD(0)}) {
        wchar_t* buf = nullptr;
        DWORD n = FormatMessageW(flags, table, code, lang, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
        if (n == 0) continue;
        std::wstring text(buf, n);
        LocalFree(buf);
        while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
        return narrow(text);
    }
    return {};
}

}  // namespace

std::string systemMessage(uint32_t code) {
    // WinHTTP's codes (12001-12999) are described by winhttp.dll only, and
    // only the copy already loaded from the system folder is asked.
    constexpr uint32_t winHttpFirst = 12000, winHttpLast = 12999;
    if (code >= winHttpFirst && code <= winHttpLast)
        if (HMODULE winhttp = GetModuleHandleW(L"winhttp.dll"))
            if (std::string text = messageFrom(winhttp, code); !text.empty()) return text;
    if (std::string text = messageFrom(nullptr, code); !text.empty()) return text;
    return "winapi error #" + std::to_string(code);
}

Error systemError(std::string_view context, uint32_t code) {
    return Error::withCode(std::string(context) + ": " + systemMessage(code), code);
}

Error lastError(std::string_view context) {
    DWORD code = GetLastError();
    return systemError(context, code);
}

Error systemError(uint32_t code) { return Error::withCode(systemMessage(code), code); }

Error hresultError(std::string_view context, long hr) { return systemError(context, uint32_t(hr)); }

Error lastError() {
    DWORD code = GetLastError();
    return systemError(code);
}

Error bufferTooSmall() { return systemError(ERROR_INSUFFICIENT_BUFFER); }

Result<std::wstring> systemDirectory() {
    auto dir = grownText([](wchar_t* buf, unsigned long size) { return GetSystemDirectoryW(buf, size); });
    if (!dir) return fail(wrap(dir.error(), "GetSystemDirectoryW"));
    return dir;
}

Result<std::wstring> windowsDirectory() {
    auto dir = grownText([](wchar_t* buf, unsigned long size) { return GetSystemWindowsDirectoryW(buf, size); });
    if (!dir) return fail(wrap(dir.error(), "GetSystemWindowsDirectoryW"));
    return dir;
}

std::optional<std::string> getEnv(std::string_view name) {
    std::wstring wname = widen(name);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) {
        // Set to an empty value still counts as set.
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    value.resize(n);
    return narrow(value);
}

std::vector<std::wstring> environment() {
    std::vector<std::wstring> entries;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p; p += wcslen(p) + 1) entries.emplace_back(p);
        FreeEnvironmentStringsW(block);
    }
    return entries;
}

void exitProcess(unsigned status) { ExitProcess(status); }

Result<std::string> randomName(std::string_view prefix) {
    static constexpr sys::Symbol<LONG(WINAPI*)(void*, unsigned char*, ULONG, ULONG)> genRandom{"BCryptGenRandom"};
    static const auto gen = sys::keptSystemFunction(L"bcrypt.dll", genRandom);
    unsigned char bytes[16];
    constexpr ULONG kSystemPreferredRng = 0x00000002;  // BCRYPT_USE_SYSTEM_PREFERRED_RNG
    if (!gen || gen(nullptr, bytes, sizeof bytes, kSystemPreferredRng) < 0)
        return fail(sys::systemError("random name", ERROR_GEN_FAILURE));
    std::string name(prefix);
    for (unsigned char b : bytes) appendHexByte(name, b);
    return name;
}

}  // namespace zelq::sys
