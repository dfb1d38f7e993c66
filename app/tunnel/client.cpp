#include <chrono>
#include <thread>

#include "platform/win32/files.h"
#include "platform/win32/process.h"
#include "platform/win32/resource.h"
#include "core/paths.h"
#include "app/tunnel/tunnel.h"

namespace zelq {
namespace {

constexpr std::string_view kPackageResource = "ZELQ_CLIENT_MSI";
constexpr std::string_view kPackageFile = "amneziawg-amd64-2.0.0.msi";
constexpr int kPresenceChecks = 40;
constexpr std::chrono::seconds kCheckPause{1};

}  // namespace

Result<void> ensureClient(const ClientOptions& options) {
    if (files::exists(awgExe())) return {};

    std::string_view package = ZELQ_TRY(res::programData(kPackageResource));
    std::string msi = joinPath({files::tempDir(), kPackageFile});
    if (auto written = files::writeFile(msi, package); !written) return fail(wrap(written.error(), "write msi"));
    // The copy sits in the user's temporary folder and the installer runs with
    // our (elevated) rights: hold it unchanged until the installer is done, so
    // no other process of the user can swap in a package of its own. The
    // installer opens the copy by its path again, so the hold also checks that
    // this path leads to the held file, through no junction or link.
    auto held = files::holdIfUnchanged(msi, package);
    if (!held) return fail(wrap(held.error(), "write msi"));

    std::string installer = options.installer;
    if (installer.empty()) {
        Result<std::string> tool = systemProgram("msiexec.exe");
        if (!tool) return fail(Error::withCode("install AmneziaWG: " + tool.error().message() + " ", tool.error().code()));
        installer = *tool;
    }
    Finished ran = run(installer, {"/i", msi, "/qn", "/norestart"});
    if (ran.error)
        return fail(Error::withCode("install AmneziaWG: " + ran.error->message() + " " + ran.output, ran.error->code()));

    // msiexec may hand the work to its service and return before the files are in place.
    for (int i = 0; i < kPresenceChecks; ++i) {
        if (files::exists(awgExe())) return {};
        std::this_thread::sleep_for(kCheckPause);
    }
    return fail("AmneziaWG client did not finish installing");
}

}  // namespace zelq
