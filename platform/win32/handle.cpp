#include "platform/win32/handle.h"

#include <windows.h>

namespace zelq::sys {

bool closeHandle(void* handle) { return CloseHandle(handle); }

void freeLocal(void* memory) { LocalFree(memory); }

}  // namespace zelq::sys
