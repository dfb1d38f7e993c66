#pragma once
// The native calls the adapters need, from the ntdll every process has
// mapped, bound once; each is null when the system lacks it.
#include <windows.h>
#include <winternl.h>

namespace zelq::nt {

struct Calls {
    NTSTATUS(NTAPI* createFile)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG,
                                ULONG, ULONG, ULONG, PVOID, ULONG) = nullptr;
    NTSTATUS(NTAPI* openFile)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, ULONG, ULONG) = nullptr;
    NTSTATUS(NTAPI* queryVolume)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FS_INFORMATION_CLASS) = nullptr;
    ULONG(NTAPI* toWin32Error)(NTSTATUS) = nullptr;
};

const Calls& calls();

}  // namespace zelq::nt
