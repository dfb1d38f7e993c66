#pragma once
// The native calls the adapters need, from the ntdll every process has
// mapped, bound once; each is null when the system lacks it (each alone, so
// one missing does not take the others).
#include <windows.h>
#include <winternl.h>

#include "platform/win32/dll.h"

namespace zelq::nt {

struct Calls {
    sys::Function<NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG,
                                   ULONG, ULONG, ULONG, PVOID, ULONG)>
        createFile{"NtCreateFile"};
    sys::Function<NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, ULONG, ULONG)> openFile{
        "NtOpenFile"};
    sys::Function<NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FS_INFORMATION_CLASS)> queryVolume{
        "NtQueryVolumeInformationFile"};
    sys::Function<ULONG(NTAPI*)(NTSTATUS)> toWin32Error{"RtlNtStatusToDosError"};
    sys::Function<NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS)> setInformation{
        "NtSetInformationFile"};
};

const Calls& calls();

}  // namespace zelq::nt
