#include <chrono>
#include <optional>
#include <thread>

#include "platform/win32/files.h"
#include "platform/win32/folders.h"
#include "platform/win32/owner.h"
#include "platform/win32/process.h"
#include "platform/win32/resource.h"
#include "platform/win32/sys.h"
#include "core/paths.h"
#include "app/tunnel/testing.h"
#include "app/tunnel/tunnel.h"

namespace zelq {
namespace {

constexpr std::string_view kPackageResource = "ZELQ_CLIENT_MSI";
constexpr std::string_view kPackageFile = "amneziawg-amd64-2.0.0.msi";
constexpr int kPresenceChecks = 40;
constexpr std::chrono::seconds kCheckPause{1};

}  // namespace

Result<void> ensureClient() {
    if (files::exists(awgExe())) return {};
    TunnelOptions options = tunnelOptions();

    std::string_view package = ZELQ_TRY(res::programData(kPackageResource));
    // The installer runs the package's actions as SYSTEM and opens the
    // package by its path again: the copy lives in a folder made new by us,
    // under the system's temporary folder, that only SYSTEM and the
    // Administrators can change. Never on a network volume, where the server
    // would decide what the installer reads.
    std::string parentPath = options.packageParent.empty() ? files::systemTempDir() : options.packageParent;
    auto parent = files::openFolder(parentPath);
    if (!parent) return fail(wrap(parent.error(), "write msi"));
    std::string name;
    if (options.folderName) {
        name = options.folderName();
    } else {
        auto random = sys::randomName("zelq-");
        if (!random) return fail(wrap(random.error(), "write msi"));
        name = *random;
    }
    auto made = files::makePrivateFolder(*parent, name);
    if (!made) return fail(wrap(made.error(), "write msi"));
    // The package goes with its folder once the installer is done, whatever it did.
    auto tidy = sys::scopeExit([&made] { files::removeFolder(std::move(*made), {kPackageFile}); });
    const files::Folder& dir = *made;
    std::string msi = joinPath({dir.path, kPackageFile});
    // Held unchanged, others reading only, until the installer is done.
    auto held = files::writeNewAndHold(dir, kPackageFile, package);
    if (!held) return fail(wrap(held.error(), "write msi"));
    // The installer opens the package by this path through Win32: it must
    // read it as the very file held.
    if (auto read = files::checkReadAs(*parent, held->get(), msi); !read) return fail(wrap(read.error(), "write msi"));

    std::string installer = options.installer;
    if (installer.empty()) {
        Result<std::string> tool = process::systemProgram("msiexec.exe");
        if (!tool) return fail(process::commandError("install AmneziaWG", {"", tool.error()}));
        installer = *tool;
    }
    process::RunResult ran = process::run(installer, {"/i", msi, "/qn", "/norestart"});
    *held = {};
    tidy.now();
    if (ran.error)
        return fail(process::commandError("install AmneziaWG", ran));

    // msiexec may hand the work to its service and return before the files are in place.
    for (int i = 0; i < kPresenceChecks; ++i) {
        if (files::exists(awgExe())) return {};
        std::this_thread::sleep_for(kCheckPause);
    }
    return fail("AmneziaWG client did not finish installing");
}

}  // namespace zelq
