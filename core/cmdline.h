#pragma once
// Command lines in the C-runtime convention (what CommandLineToArgvW undoes),
// and the text for a child's exit code.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelq {

// One command-line item: "" for an empty item, quotes around an item holding a
// space or tab, a backslash before each embedded quote, backslash runs before
// a quote (or before the closing quote) doubled, other backslashes unchanged.
std::string quoteArg(std::string_view arg);

// The program name as given, then the arguments, each quoted, single spaces between.
std::string commandLine(std::string_view program, const std::vector<std::string>& args);

// "exit status 2"; codes of 65536 and more in hex: "exit status 0xc0000005".
std::string exitStatusText(uint32_t code);

}  // namespace zelq
