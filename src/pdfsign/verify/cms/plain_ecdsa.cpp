/*
 * Turns an r‖s ECDSA value into the DER ECDSA-Sig-Value that OpenSSL verifies. It splits the value
 * into two equal halves sized from the key's group order and has an ECDSA_SIG encode them as
 * integers.
 */
#include "pdfsign/verify/cms/plain_ecdsa.h"

#include "pdfsign/crypto/ossl.h"

#include <openssl/bn.h>
#include <openssl/ec.h>

namespace pdfsign::verify::cms {

namespace {
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, OsslDeleter<ECDSA_SIG, ECDSA_SIG_free>>;
}

std::optional<std::string> plain_ecdsa_to_der(std::string_view plain, EVP_PKEY* key) {
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC)
        return std::nullopt;
    // For an EC key OpenSSL's bit count is that of the group order.
    const auto half = static_cast<std::size_t>((EVP_PKEY_get_bits(key) + 7) / 8);
    // Example: a P-256 key reports 256 bits, so half is 32 and `plain` must be 64 octets; P-521
    // gives (521+7)/8 = 66, and so 132 octets.
    if (half == 0 || plain.size() != 2 * half)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(plain.data());
    BIGNUM* r = BN_bin2bn(bytes, static_cast<int>(half), nullptr);
    BIGNUM* s = BN_bin2bn(bytes + half, static_cast<int>(half), nullptr);
    EcdsaSigPtr sig(ECDSA_SIG_new());
    // On success ECDSA_SIG_set0 takes ownership of r and s; on failure they are still owned here
    // and freed, and BN_free accepts null.
    if (!r || !s || !sig || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return std::nullopt;
    }
    unsigned char* der = nullptr;
    const int len = i2d_ECDSA_SIG(sig.get(), &der);
    if (len <= 0)
        return std::nullopt;
    const OsslBytes owned(der);
    return std::string(reinterpret_cast<const char*>(der), static_cast<std::size_t>(len));
}

} // namespace pdfsign::verify::cms
