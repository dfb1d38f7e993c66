// The program's own reading of files as updates, for a test that holds it
// against the operator tools' reader (scripts/lib/zelq_settings.py).
//   inspect PROFILE VERSION FILE...
// prints, per file, two tab-separated lines:
//   fields <name>=<value>...   the block's fields in order, or "fields !<error>"
//   verdict <text>             "accepted", or the refusal the page would receive
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "core/update_file.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    for (int i = 3; i < argc; ++i) {
        std::ifstream f(argv[i], std::ios::binary);
        if (!f) return 3;
        std::string data((std::istreambuf_iterator<char>(f)), {});
        std::string line = "fields";
        if (auto fields = zelq::readBuildInfo(data)) {
            for (const auto& [name, value] : *fields) line += "\t" + name + "=" + value;
        } else {
            line += "\t!" + fields.error().message();
        }
        auto verdict = zelq::checkUpdateFile(data, argv[1], argv[2]);
        line += "\nverdict\t" + (verdict ? std::string("accepted") : verdict.error().message()) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    return 0;
}
