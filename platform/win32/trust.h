#pragma once
// Code-signature trust: is this program file signed, by a chain the machine
// trusts, with the signer we expect? And loading a DLL only when it is.
#include <windows.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/win32/dll.h"

namespace zelq::trust {

// Which roots a signer chain may end in.
enum class Roots {
    // A root in the local machine's trusted roots, which only administrators
    // change; roots in the user's own store do not count.
    machine,
    // As machine, and one of Microsoft's own roots as Windows lists them.
    microsoft,
};

// Checks the file behind `file` (a HANDLE open for reading; `path` names it
// in messages): a valid Authenticode signature, a signer chain built by the
// local machine's chain engine that ends in a root `roots` allows under the
// Authenticode policy, and a signing certificate whose subject common name
// is exactly `signer`. The error says which check failed. With `keys`, the
// signing certificate's public key must also be one of them (see
// checkSignerKey).
Result<void> checkSigner(void* file, std::string_view path, std::string_view signer, Roots roots = Roots::machine,
                         std::span<const std::string_view> keys = {});

// Is the public key of the certificate (DER) one of `keys`, each the SHA-256
// in lower-case hex of a SubjectPublicKeyInfo as its DER stands in the
// certificate? Error: "signed with a key this build does not accept (SHA-256
// HEX)".
Result<void> checkSignerKey(std::string_view certificate, std::span<const std::string_view> keys);

// Loads the DLL at the absolute `path` only when it passes checkSigner for
// `signer` and `roots`. The file is held from the check until the load (others may only
// read it), the load goes through the held file's own final path, and the
// mapped image is confirmed to be that file. The DLL's imports come from the
// system folder only. `place`, when given, judges where the held file lies
// (its handle and final path) before the load; its error is passed on as it
// is. Otherwise the error is "load PATH: " and the reason.
using PlaceCheck = std::function<Result<void>(void* file, const std::wstring& finalPath)>;
Result<sys::Dll> loadSigned(const std::wstring& path, std::string_view signer, Roots roots,
                            const PlaceCheck& place = {});

}  // namespace zelq::trust
