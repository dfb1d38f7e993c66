#pragma once
// System basics every adapter shares: text conversion at the UTF-16 boundary,
// the one place where a failed system call becomes an Error, the environment.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace zelq::sys {

[[nodiscard]] std::wstring widen(std::string_view utf8);
[[nodiscard]] std::string narrow(std::wstring_view utf16);

// The system's text for an error code (a Windows error or an HRESULT; WinHTTP's
// own 12xxx codes come from its message table once it is loaded): US English
// first, else the default language, trailing line breaks removed;
// "winapi error #N" when there is none.
[[nodiscard]] std::string systemMessage(uint32_t code);

// "context: message", carrying the code: e.g. systemError("open C:\x\y", 5)
// is "open C:\x\y: Access is denied.".
[[nodiscard]] Error systemError(std::string_view context, uint32_t code);
// The same for the calling thread's last error, read before anything else
// can change it.
[[nodiscard]] Error lastError(std::string_view context);
// The system's message alone, carrying the code: for a failure whose context
// a caller further up wraps around it (e.g. "Get \"ADDR\": message").
[[nodiscard]] Error systemError(uint32_t code);
[[nodiscard]] Error lastError();
// ERROR_INSUFFICIENT_BUFFER, the system's message alone.
[[nodiscard]] Error bufferTooSmall();
// "context: message" for a failed HRESULT (COM, the WebView2 runtime), carrying it as the code.
[[nodiscard]] Error hresultError(std::string_view context, long hr);

// Text a system call writes into a buffer it is given, the buffer grown until
// the answer fits. `call(buffer, size)` returns what such calls return: 0 on
// failure, the length written when it fits, else the size it needs or, for
// calls that only cut the text short (GetModuleFileNameW), the size given.
// Errors carry the system's message alone; a text longer than any path is
// ERROR_INSUFFICIENT_BUFFER.
template <class Call>
[[nodiscard]] Result<std::wstring> grownText(Call call) {
    constexpr std::size_t first = 260, longest = 32768;  // MAX_PATH; the longest path Windows opens
    std::wstring buf(first, L'\0');
    for (;;) {
        std::size_t n = call(buf.data(), static_cast<unsigned long>(buf.size()));
        if (n == 0) return fail(lastError());
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        if (buf.size() >= longest) return fail(bufferTooSmall());
        buf.resize(std::min(std::max(n, buf.size() * 2), longest));
    }
}

// The system folder and the Windows folder, as the system reports them;
// "GetSystemDirectoryW: message", "GetSystemWindowsDirectoryW: message".
[[nodiscard]] Result<std::wstring> systemDirectory();
[[nodiscard]] Result<std::wstring> windowsDirectory();

// Environment value; nullopt when the variable is unset.
[[nodiscard]] std::optional<std::string> getEnv(std::string_view name);

// The process's environment entries ("NAME=value"; the hidden "=C:=C:\dir"
// ones included), in the order the system keeps them.
[[nodiscard]] std::vector<std::wstring> environment();

// Ends the process now with this status. Work still running on other threads
// ends with it; nothing is unwound.
[[noreturn]] void exitProcess(unsigned status);

// `prefix` and 32 random hex digits from the system's generator (bcrypt.dll);
// "random name: msg".
[[nodiscard]] Result<std::string> randomName(std::string_view prefix);

}  // namespace zelq::sys
