#include "platform/win32/ntdll.h"

namespace zelq::nt {

const Calls& calls() {
    static const Calls c = [] {
        sys::Dll ntdll = sys::Dll::mapped(L"ntdll.dll");
        Calls r;
        (void)ntdll.bind(r.createFile);
        (void)ntdll.bind(r.openFile);
        (void)ntdll.bind(r.queryVolume);
        (void)ntdll.bind(r.toWin32Error);
        (void)ntdll.bind(r.setInformation);
        return r;
    }();
    return c;
}

}  // namespace zelq::nt
