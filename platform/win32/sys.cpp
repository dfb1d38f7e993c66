#include "platform/win32/sys.h"

#include <windows.h>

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

std::string systemMessage(uint32_t code) {
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;
    for (DWORD lang : {DWORD(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), DWORD(0)}) {
        wchar_t* buf = nullptr;
        DWORD n = FormatMessageW(flags, nullptr, code, lang, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
        if (n == 0) continue;
        std::wstring text(buf, n);
        LocalFree(buf);
        while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
        return narrow(text);
    }
    return "winapi error #" + std::to_string(code);
}

Error opError(std::string_view op, std::string_view path, uint32_t code) {
    return Error::withCode(std::string(op) + " " + std::string(path) + ": " + systemMessage(code), code);
}

Error renameError(std::string_view from, std::string_view to, uint32_t code) {
    return Error::withCode("rename " + std::string(from) + " " + std::string(to) + ": " + systemMessage(code), code);
}

Error execError(std::string_view path, uint32_t code) {
    return Error::withCode("fork/exec " + std::string(path) + ": " + systemMessage(code), code);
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

}  // namespace zelq::sys
