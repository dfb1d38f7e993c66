#pragma once
// Text plumbing the parsers and messages share: UTF-8, ASCII classes, hex
// digits, and quoting a piece of outside text for a message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelq {

// Length of the well-formed UTF-8 sequence at text[at] (1 to 4), or 0 when the
// byte there starts none: overlong forms, surrogates, code points past
// U+10FFFF and cut sequences are all ill-formed. codePoint, when given,
// receives the decoded value of a well-formed sequence.
size_t utf8Sequence(std::string_view text, size_t at, uint32_t* codePoint = nullptr);
// Appends a code point (at most U+10FFFF, not a surrogate) as UTF-8.
void appendUtf8(std::string& out, uint32_t codePoint);

// A code point with the Unicode White_Space property (tab, line breaks,
// space, NEL, no-break space, the Zs spaces, the line and paragraph
// separators).
bool isUnicodeSpace(uint32_t codePoint);

// True when the UTF-8 text holds nothing but Unicode white space (or nothing).
// Bytes that are not valid UTF-8 count as content.
bool isBlank(std::string_view utf8);

bool isDigit(char c);  // ASCII 0-9
// ASCII letters lowered; every other byte as it is.
std::string lowerAscii(std::string_view text);
// Equal but for the case of ASCII letters.
bool equalAsciiNoCase(std::string_view a, std::string_view b);

enum class HexCase { lower, upper };
bool isHexDigit(char c);  // 0-9, a-f, A-F
// The value of a hex digit of either case; -1 for any other character.
int hexDigitValue(char c);
// A byte as two hex digits.
void appendHexByte(std::string& out, unsigned char byte, HexCase letters = HexCase::lower);

// Text in double quotes with quotes, backslashes and control bytes escaped
// ("\n", "\x01"), the way addresses and names appear in messages.
std::string quotedForMessage(std::string_view text);

}  // namespace zelq
