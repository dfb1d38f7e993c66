#pragma once
// Code-signature trust: is this program file signed, by a chain the machine
// trusts, with the signer we expect? And loading a DLL only when it is.
#include <windows.h>

#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/win32/dll.h"

namespace zelq::trust {

// Checks the file behind `file` (a HANDLE open for reading; `path` names it
// in messages): a valid Authenticode signature, a signer chain that ends in a
// trusted root under the Authenticode policy, and a signing certificate whose
// subject common name is exactly `signer`. The error says which check failed.
Result<void> checkSigner(void* file, std::string_view path, std::string_view signer);

// Loads the DLL at the absolute `path` only when it passes checkSigner for
// `signer`. The file is held from the check until the load (others may only
// read it), the load goes through the held file's own final path, and the
// mapped image is confirmed to be that file. The DLL's imports come from the
// system folder only. The error is "load PATH: " and the reason.
Result<sys::Dll> loadSigned(const std::wstring& path, std::string_view signer);

}  // namespace zelq::trust
