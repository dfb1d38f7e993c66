#include "platform/win32/handle.h"

#include <windows.h>
#include <objbase.h>

namespace zelq::sys {

bool closeHandle(void* handle) { return CloseHandle(handle); }

void freeLocal(void* memory) { LocalFree(memory); }

void freeCoTask(void* memory) { CoTaskMemFree(memory); }

}  // namespace zelq::sys
