// The update path as the program runs it: selfUpdate of ADDRESS (GET, 32 KiB
// reads written to the ".new" file beside this program, the signature check,
// the swap, the start of the new file). A successful update ends the process
// with status 0 from inside selfUpdate, so bench/update/run.py times the whole
// process from outside. On a failure it prints "seconds <s>" for the call and
// "error <message>", and ends with status 1.
//   update_bench ADDRESS
#include <chrono>
#include <cstdio>

#include "app/update/update.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: update_bench ADDRESS\n");
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    zelq::Result<void> updated = zelq::selfUpdate(argv[1]);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("seconds\t%.6f\n", took.count());
    if (!updated) std::printf("error\t%s\n", updated.error().message().c_str());
    return updated ? 0 : 1;
}
