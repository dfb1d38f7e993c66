#pragma once
// Whether a file lies on a local volume, decided from what the system says
// about an open handle. On a network volume the server, not Windows,
// enforces sharing and content: a file we hold there can still change under
// a process that reopens it by path, so nothing handed to an elevated step
// may lie on one.
#include <optional>
#include <string>
#include <string_view>

namespace zelq {

// What the system reports for an open file or folder.
struct VolumeFacts {
    // Its final path with the volume as a DOS name ("\\?\C:\...",
    // "\\?\UNC\host\share\...").
    std::string finalPath;
    // Its final path with the volume as a device name ("\Device\HarddiskVolume3\...",
    // "\Device\Mup\host\share\..."); empty when the system gave none.
    std::string devicePath;
    // The volume's device is remote (FILE_REMOTE_DEVICE in its characteristics).
    bool remoteDevice = false;
    // The volume's device is a network file system or redirector.
    bool networkDeviceType = false;
};

// Nothing when the file lies on a local volume; otherwise why not, as the
// reason part of an "open PATH: reason" message. A final path in a form that
// is neither a drive nor a volume counts as not local.
[[nodiscard]] std::optional<std::string> notLocalReason(const VolumeFacts& facts);

// True when a path as given names a network location by its text alone
// ("\\host\share", "\\?\UNC\...", "//host/share"). A mapped or substituted
// drive letter can lead there too: only the open handle tells.
[[nodiscard]] bool namesNetworkPath(std::string_view path);

}  // namespace zelq
