#include "platform/win32/ntdll.h"

#include "platform/win32/dll.h"

namespace zelq::nt {
namespace {

using sys::Symbol;
constexpr Symbol<decltype(Calls::createFile)> ntCreateFile{"NtCreateFile"};
constexpr Symbol<decltype(Calls::openFile)> ntOpenFile{"NtOpenFile"};
constexpr Symbol<decltype(Calls::queryVolume)> ntQueryVolumeInformationFile{"NtQueryVolumeInformationFile"};
constexpr Symbol<decltype(Calls::toWin32Error)> rtlNtStatusToDosError{"RtlNtStatusToDosError"};

}  // namespace

const Calls& calls() {
    static const Calls c = [] {
        sys::Dll ntdll = sys::Dll::mapped(L"ntdll.dll");
        Calls r;
        r.createFile = ntdll.get(ntCreateFile).value_or(nullptr);
        r.openFile = ntdll.get(ntOpenFile).value_or(nullptr);
        r.queryVolume = ntdll.get(ntQueryVolumeInformationFile).value_or(nullptr);
        r.toWin32Error = ntdll.get(rtlNtStatusToDosError).value_or(nullptr);
        return r;
    }();
    return c;
}

}  // namespace zelq::nt
