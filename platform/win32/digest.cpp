#include "platform/win32/digest.h"

#include <windows.h>

#include <cstdint>

#include "core/text.h"
#include "platform/win32/dll.h"
#include "platform/win32/sys.h"

namespace zelq::digest {

Result<std::string> sha256Hex(std::string_view bytes) {
    // BCryptHash with the algorithm's pseudo-handle: nothing to open or close.
    using Hash = LONG(WINAPI*)(void* algorithm, unsigned char* secret, ULONG secretSize, unsigned char* input,
                               ULONG inputSize, unsigned char* output, ULONG outputSize);
    static constexpr sys::Symbol<Hash> hashSymbol{"BCryptHash"};
    static const auto hash = sys::keptSystemFunction(L"bcrypt.dll", hashSymbol);
    void* const sha256Algorithm = reinterpret_cast<void*>(std::uintptr_t(0x41));  // BCRYPT_SHA256_ALG_HANDLE
    if (!hash) return fail(sys::systemError("SHA-256", ERROR_PROC_NOT_FOUND));
    if (bytes.size() > MAXDWORD) return fail(sys::systemError("SHA-256", ERROR_INVALID_PARAMETER));
    unsigned char out[32];
    auto* input = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()));
    LONG status = hash(sha256Algorithm, nullptr, 0, input, ULONG(bytes.size()), out, sizeof out);
    if (status < 0) return fail(sys::systemError("SHA-256", ERROR_GEN_FAILURE));
    std::string hex;
    for (unsigned char b : out) appendHexByte(hex, b);
    return hex;
}

}  // namespace zelq::digest
