#include "core/cmdline.h"

#include <cstdio>

namespace zelq {

std::string quoteArg(std::string_view arg) {
    if (arg.empty()) return "\"\"";
    bool quote = arg.find_first_of(" \t") != std::string_view::npos;
    if (!quote && arg.find('"') == std::string_view::npos) return std::string(arg);

    std::string out;
    if (quote) out += '"';
    size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
        } else if (c == '"') {
            out.append(slashes, '\\');  // the run is doubled, plus one for the quote
            out += '\\';
            slashes = 0;
        } else {
            slashes = 0;
        }
        out += c;
    }
    if (quote) {
        out.append(slashes, '\\');
        out += '"';
    }
    return out;
}

std::string commandLine(std::string_view program, const std::vector<std::string>& args) {
    std::string line = quoteArg(program);
    for (const std::string& a : args) {
        line += ' ';
        line += quoteArg(a);
    }
    return line;
}

std::string exitStatusText(uint32_t code) {
    char buf[32];
    if (code >= 65536) std::snprintf(buf, sizeof buf, "exit status 0x%x", unsigned(code));
    else std::snprintf(buf, sizeof buf, "exit status %u", unsigned(code));
    return buf;
}

}  // namespace zelq
