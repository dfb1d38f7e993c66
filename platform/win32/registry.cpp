#include "platform/win32/registry.h"

#include <cwchar>

namespace zelq::sys {

void detail::closeKey(HKEY key) { RegCloseKey(key); }

std::optional<RegistryKey> RegistryKey::open(HKEY root, const std::wstring& subkey, REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return std::nullopt;
    return RegistryKey(key);
}

std::optional<std::wstring> RegistryKey::text(const wchar_t* value) const { return read(value, false); }

std::optional<std::wstring> RegistryKey::storedText(const wchar_t* value) const { return read(value, true); }

std::optional<std::wstring> RegistryKey::read(const wchar_t* value, bool expandable) const {
    auto wanted = [&](DWORD type) { return type == REG_SZ || (expandable && type == REG_EXPAND_SZ); };
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key_.get(), value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || !wanted(type))
        return std::nullopt;
    // The value may lack its terminating zero, or change size in between.
    std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
    size = DWORD(buf.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key_.get(), value, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) != ERROR_SUCCESS ||
        !wanted(type))
        return std::nullopt;
    buf.resize(wcsnlen(buf.data(), size / sizeof(wchar_t)));
    return buf;
}

}  // namespace zelq::sys
