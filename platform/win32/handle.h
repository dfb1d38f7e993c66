#pragma once
// Owners of kernel handles and of the system's local memory: given back
// once, on every path.
#include <cstdint>

#include "platform/win32/owner.h"

namespace zelq::sys {

// CloseHandle; its result.
bool closeHandle(void* handle);

class Handle : public Owner<void*, &closeHandle> {
public:
    Handle() = default;
    // INVALID_HANDLE_VALUE, which some calls give for none, is none here too.
    explicit Handle(void* h) : Owner(h == reinterpret_cast<void*>(intptr_t(-1)) ? nullptr : h) {}

    // Closes now; the result is CloseHandle's, for callers that report a failed close.
    bool close() {
        void* h = release();
        return !h || closeHandle(h);
    }
};

// LocalFree: for what the system allocates on the caller's behalf.
void freeLocal(void* memory);
using LocalMemory = Owner<void*, &freeLocal>;

// CoTaskMemFree: for what COM and the shell allocate on the caller's behalf.
void freeCoTask(void* memory);
using CoTaskMemory = Owner<void*, &freeCoTask>;

}  // namespace zelq::sys
