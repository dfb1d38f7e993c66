#include <optional>
#include <string>

#include "platform/win32/files.h"
#include "platform/win32/folders.h"
#include "platform/win32/sys.h"
#include "core/paths.h"
#include "app/tunnel/tunnel.h"

namespace zelq {
namespace {

// Set and not empty, or nothing.
std::optional<std::string> envFolder(std::string_view name) {
    std::optional<std::string> v = sys::getEnv(name);
    if (!v || v->empty()) return std::nullopt;
    return v;
}

}  // namespace

// The client is run with our (elevated) rights, so its folder comes from the
// system, never from the environment that the user's own processes pass on.
std::string awgExe() {
    std::string base = files::programFilesDir().value_or("C:\\Program Files");
    return joinPath({base, "AmneziaWG", "amneziawg.exe"});
}

// Read at every call: the environment may change while the program runs.
std::string confDir() {
    std::optional<std::string> local = envFolder("LOCALAPPDATA");
    return joinPath({local ? *local : files::tempDir(), "ZELQ"});
}

std::string confPath() { return joinPath({confDir(), "zelq.conf"}); }

}  // namespace zelq
