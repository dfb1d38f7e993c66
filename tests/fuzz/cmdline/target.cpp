// Command-line quoting: a command line built from any program path and any
// arguments gives them back under the C runtime's documented argv rules
// (what CommandLineToArgvW also undoes), read here by a parser of this
// target's own.
#include "fuzz.h"
#include "core/cmdline.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// The documented rules:
// - argv[0], the program name, runs to the first space or tab outside double
//   quotes; the quotes are dropped and backslashes are taken literally;
// - later arguments are separated by spaces and tabs;
// - a double quote starts or ends a quoted part, in which spaces and tabs are
//   kept; inside one, two double quotes in a row give one literal quote;
// - 2n backslashes before a double quote give n backslashes, and the quote
//   delimits; 2n+1 give n backslashes and a literal quote;
// - backslashes before anything else are literal.
std::vector<std::string> argv(std::string_view line) {
    std::vector<std::string> out;
    size_t i = 0;
    std::string program;
    bool quoted = false;
    for (; i < line.size() && (quoted || !blank(line[i])); ++i) {
        if (line[i] == '"') quoted = !quoted;
        else program += line[i];
    }
    out.push_back(program);
    while (true) {
        while (i < line.size() && blank(line[i])) ++i;
        if (i >= line.size()) break;
        std::string arg;
        quoted = false;
        while (i < line.size() && (quoted || !blank(line[i]))) {
            size_t slashes = 0;
            while (i < line.size() && line[i] == '\\') ++slashes, ++i;
            if (i < line.size() && line[i] == '"') {
                arg.append(slashes / 2, '\\');
                if (slashes % 2 == 1) {
                    arg += '"';
                    ++i;
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg.append(slashes, '\\');
                if (slashes == 0 && i < line.size()) arg += line[i++];
            }
        }
        out.push_back(std::move(arg));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parts = fuzz::split(fuzz::text(data, size));
    if (parts.empty()) return 0;
    // A program path never holds a double quote, and never ends in a
    // backslash; anything else is taken as the path.
    std::string program(parts[0]);
    if (program.find('"') != std::string::npos || program.ends_with('\\') || program.empty())
        program = "C:\\Program Files\\AmneziaWG\\amneziawg.exe";
    std::vector<std::string> args(parts.begin() + 1, parts.end());

    std::string line = zelq::commandLine(program, args);
    auto got = argv(line);
    std::vector<std::string> want{program};
    want.insert(want.end(), args.begin(), args.end());
    if (got != want) {
        std::vector<std::string_view> seen{line};
        for (const auto& a : want) seen.push_back(a);
        seen.push_back("read back as:");
        for (const auto& a : got) seen.push_back(a);
        std::fprintf(stderr, "property broken: the argv rules give back the program and the arguments\n");
        for (auto s : seen) std::fprintf(stderr, "  %s\n", fuzz::shown(s).c_str());
        std::abort();
    }
    for (const auto& a : args) {
        auto alone = argv("p " + zelq::quoteArg(a));
        fuzz::check(alone.size() == 2 && alone[1] == a, "one quoted item reads back as one argument", {a, zelq::quoteArg(a)});
    }
    return 0;
}
