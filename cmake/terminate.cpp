// Replaces libstdc++'s verbose terminate handler (the default one), which
// names the escaping exception through the demangler. The program raises no
// exceptions of its own; a terminate ends it as abort does.
#include <cstdlib>

namespace __gnu_cxx {
[[noreturn]] void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
