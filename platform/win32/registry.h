#pragma once
// Reading the registry: an open key, closed once, on every path.
#include <windows.h>

#include <optional>
#include <string>

#include "platform/win32/owner.h"

namespace zelq::sys {

namespace detail {
void closeKey(HKEY key);
}

class RegistryKey {
public:
    // The key opened for reading; nullopt when it is missing or closed to us.
    // `view` is KEY_WOW64_32KEY or KEY_WOW64_64KEY (0 for the process's own).
    [[nodiscard]] static std::optional<RegistryKey> open(HKEY root, const std::wstring& subkey, REGSAM view = 0);

    // A REG_SZ value; nullopt when it is missing or of another type.
    [[nodiscard]] std::optional<std::wstring> text(const wchar_t* value) const;
    // A REG_SZ or REG_EXPAND_SZ value as stored, nothing expanded.
    [[nodiscard]] std::optional<std::wstring> storedText(const wchar_t* value) const;

private:
    explicit RegistryKey(HKEY key) : key_(key) {}
    std::optional<std::wstring> read(const wchar_t* value, bool expandable) const;
    Owner<HKEY, &detail::closeKey> key_;
};

}  // namespace zelq::sys
