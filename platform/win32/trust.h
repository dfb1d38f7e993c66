#pragma once
// Code-signature trust: is this program file signed, by a chain the machine
// trusts, with the signer we expect?
#include <string_view>

#include "src/core/error.h"

namespace zelq::trust {

// Checks the file behind `file` (a HANDLE open for reading; `path` names it
// in messages): a valid Authenticode signature, a signer chain that ends in a
// trusted root under the Authenticode policy, and a signing certificate whose
// subject common name is exactly `signer`. The error says which check failed.
Result<void> checkSigner(void* file, std::string_view path, std::string_view signer);

}  // namespace zelq::trust
