#pragma once
// Windows path texts, built and cleaned as text only: no folder is consulted.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace zelq {

// Windows takes both slashes as separators. Alike for UTF-8 and UTF-16 text:
// every character tested here is ASCII.
template <class Char>
constexpr bool isSeparator(Char c) {
    return c == Char('\\') || c == Char('/');
}

namespace detail {
template <class Char>
constexpr bool isAbsolutePath(std::basic_string_view<Char> p) {
    if (p.size() >= 3 && p[1] == Char(':') && isSeparator(p[2])) return true;  // "C:\..."
    return p.size() >= 3 && isSeparator(p[0]) && isSeparator(p[1]);            // "\\server\...", "\\?\..."
}
}  // namespace detail

// A path the current folder cannot change: "C:\..." or "\\server\...". A
// drive without a separator ("C:x") or a rooted path ("\x") is relative to
// the current folder of that drive.
constexpr bool isAbsolutePath(std::string_view p) { return detail::isAbsolutePath(p); }
constexpr bool isAbsolutePath(std::wstring_view p) { return detail::isAbsolutePath(p); }

// The path without the separators it ends in (all of them: "C:\" becomes "C:").
template <class Char>
constexpr std::basic_string_view<Char> trimTrailingSeparators(std::basic_string_view<Char> p) {
    while (!p.empty() && isSeparator(p.back())) p.remove_suffix(1);
    return p;
}
constexpr std::string_view trimTrailingSeparators(std::string_view p) { return trimTrailingSeparators<char>(p); }
constexpr std::wstring_view trimTrailingSeparators(std::wstring_view p) { return trimTrailingSeparators<wchar_t>(p); }

// Lexical clean-up: forward slashes become backslashes, repeated separators
// collapse, "." and ".." are resolved as text. A drive ("C:") or UNC prefix
// ("\\host\share", "\\?\C:") is kept as it is; ".." never climbs above a root.
// A relative path stays relative: one whose first element would read as a
// drive ("a\..\C:\x") keeps a leading ".\" (".\C:\x").
std::string cleanPath(std::string_view path);

// Joins the non-empty parts with a backslash (none added after a part that
// already ends in a separator), then cleans the result. All parts empty: "".
std::string joinPath(std::initializer_list<std::string_view> parts);

// Why Windows would not take one element of a path (a folder or file name)
// for the name written, or nothing when it would. Win32 path normalisation
// drops a trailing dot or space ("Local." opens "Local"); a colon names an
// NTFS stream or a drive; a DOS device name (CON, PRN, AUX, NUL, CONIN$,
// CONOUT$, COM0-COM9, LPT0-LPT9, COM and LPT with a superscript 1, 2 or 3:
// what comes before the first dot, trailing spaces off, in any case) opens
// the device. Paths read by native names (the "\\?\" form, NtCreateFile)
// keep every element as written, so an element refused here is one that two
// readers of the same path could take for two different files.
[[nodiscard]] std::optional<std::string> rewrittenElement(std::string_view element);

}  // namespace zelq
