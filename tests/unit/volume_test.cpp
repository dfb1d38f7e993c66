#include <gtest/gtest.h>

#include "core/volume.h"
#include "tests/support/case_name.h"

using namespace zelq;

namespace {

constexpr const char* kNetwork = "refused, it lies on a network volume";

// How a folder was named (by the user's TMP, LOCALAPPDATA, or the program's
// own path), what the system then reports for a handle opened there, and the
// decision. The facts are those Windows gives for each kind of volume.
struct VolumeCase {
    const char* name;
    const char* given;
    VolumeFacts facts;
    bool namedAsNetwork;              // refused from the text alone
    std::optional<std::string> want;  // nothing: local
};

const VolumeCase volumeCases[] = {
    {"local drive", "C:\\Users\\u\\AppData\\Local\\Temp",
     {"\\\\?\\C:\\Users\\u\\AppData\\Local\\Temp", "\\Device\\HarddiskVolume3\\Users\\u\\AppData\\Local\\Temp"},
     false, std::nullopt},
    {"local drive, device form not given", "D:\\x", {"\\\\?\\D:\\x", ""}, false, std::nullopt},
    {"volume mounted in a folder without a letter", "C:\\mnt\\data\\x",
     {"\\\\?\\Volume{5f0c2a3e-1b2c-4d5e-8f90-a1b2c3d4e5f6}\\x", "\\Device\\HarddiskVolume7\\x"}, false, std::nullopt},
    {"substituted drive of a local folder", "S:\\x",
     {"\\\\?\\C:\\real\\x", "\\Device\\HarddiskVolume3\\real\\x"}, false, std::nullopt},
    {"unc share", "\\\\host\\share\\tmp",
     {"\\\\?\\UNC\\host\\share\\tmp", "\\Device\\Mup\\host\\share\\tmp", true, true}, true, kNetwork},
    {"unc share with forward slashes", "//host/share/tmp",
     {"\\\\?\\UNC\\host\\share\\tmp", "\\Device\\Mup\\host\\share\\tmp", true, true}, true, kNetwork},
    {"device unc form", "\\\\?\\UNC\\host\\share\\tmp",
     {"\\\\?\\UNC\\host\\share\\tmp", "\\Device\\Mup\\host\\share\\tmp", true, true}, true, kNetwork},
    {"device unc form, lower case", "\\\\?\\unc\\host\\share\\tmp",
     {"\\\\?\\UNC\\host\\share\\tmp", "\\Device\\Mup\\host\\share\\tmp", true, true}, true, kNetwork},
    {"mapped drive", "Z:\\tmp",
     {"\\\\?\\UNC\\host\\share\\tmp", "\\Device\\LanmanRedirector\\;Z:00000000000a1b2c\\host\\share\\tmp", true,
      true},
     false, kNetwork},
    {"substituted drive of a share", "S:\\tmp",
     {"\\\\?\\UNC\\host\\share\\tmp", "\\Device\\Mup\\host\\share\\tmp", true, true}, false, kNetwork},
    {"webdav on the user's own loopback server", "\\\\localhost@8080\\DavWWWRoot\\tmp",
     {"\\\\?\\UNC\\localhost@8080\\DavWWWRoot\\tmp", "\\Device\\Mup\\localhost@8080\\DavWWWRoot\\tmp", true, true},
     true, kNetwork},
    {"webdav over tls, mapped to a drive", "W:\\tmp",
     {"\\\\?\\UNC\\host@SSL@8443\\DavWWWRoot\\tmp", "\\Device\\WebDavRedirector\\;W:0000000000001234\\host@SSL@8443\\DavWWWRoot\\tmp",
      false, false},
     false, kNetwork},
    // Each signal alone is enough: a redirector may report its volume with a
    // drive-letter final path.
    {"remote device flag alone", "R:\\x", {"\\\\?\\R:\\x", "", true, false}, false, kNetwork},
    {"network device type alone", "R:\\x", {"\\\\?\\R:\\x", "", false, true}, false, kNetwork},
    {"remote desktop client drive", "\\\\tsclient\\C\\x",
     {"\\\\?\\R:\\x", "\\Device\\RdpDr\\;R:1\\tsclient\\C\\x"}, true, kNetwork},
    {"device name in other case", "R:\\x", {"\\\\?\\R:\\x", "\\device\\mup\\host\\share\\x"}, false, kNetwork},
    {"global root form", "\\\\?\\GLOBALROOT\\Device\\Mup\\host\\share\\x",
     {"\\\\?\\GLOBALROOT\\Device\\Mup\\host\\share\\x", ""}, false,
     "refused, it lies on no local drive (\\\\?\\GLOBALROOT\\Device\\Mup\\host\\share\\x)"},
    {"pipe", "\\\\.\\pipe\\x", {"\\\\.\\pipe\\x", ""}, false, "refused, it lies on no local drive (\\\\.\\pipe\\x)"},
    {"no final path", "x", {"", ""}, false, "refused, it lies on no local drive ()"},
    {"volume name not a guid", "C:\\x", {"\\\\?\\Volume{nothex}\\x", ""}, false,
     "refused, it lies on no local drive (\\\\?\\Volume{nothex}\\x)"},
};

class VolumeDecision : public testing::TestWithParam<VolumeCase> {};

TEST_P(VolumeDecision, OnlyALocalDriveOrVolumeIsAccepted) {
    const VolumeCase& c = GetParam();
    EXPECT_EQ(notLocalReason(c.facts), c.want);
    EXPECT_EQ(namesNetworkPath(c.given), c.namedAsNetwork);
}

INSTANTIATE_TEST_SUITE_P(Forms, VolumeDecision, testing::ValuesIn(volumeCases), RowName());

struct NetworkTextCase {
    const char* name;
    const char* path;
    bool network;
};

const NetworkTextCase networkTextCases[] = {
    {"drive path", "C:\\x", false},
    {"device drive path", "\\\\?\\C:\\x", false},
    {"dot device drive path", "\\\\.\\C:\\x", false},
    {"rooted path", "\\x", false},
    {"relative path", "x\\y", false},
    {"empty", "", false},
    {"three separators", "\\\\\\x", false},
    {"device unc bare", "\\\\?\\UNC", true},
    {"dot device unc", "\\\\.\\UNC\\h\\s", true},
    {"device path starting with unc letters", "\\\\?\\UNCLE\\x", false},
    {"host only", "\\\\host", true},
};

class NetworkPathText : public testing::TestWithParam<NetworkTextCase> {};

TEST_P(NetworkPathText, NamesOnlyUncForms) { EXPECT_EQ(namesNetworkPath(GetParam().path), GetParam().network); }

INSTANTIATE_TEST_SUITE_P(Cases, NetworkPathText, testing::ValuesIn(networkTextCases), RowName());

}  // namespace
