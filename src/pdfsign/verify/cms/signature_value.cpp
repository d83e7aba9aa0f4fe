/*
 * Verifies a SignerInfo's signature value with OpenSSL, using only the digest and scheme held in
 * Algorithms. Plain ECDSA is first converted to DER. Then either a one-shot EVP_DigestVerify runs
 * over the whole message, or EVP_PKEY_verify runs over a digest computed earlier. Both paths set
 * RSA padding explicitly and clear OpenSSL's error queue before returning.
 */
#include "pdfsign/verify/cms/signature_value.h"

#include "pdfsign/crypto/ossl.h"
#include "pdfsign/verify/cms/plain_ecdsa.h"

#include <openssl/rsa.h>

#include <optional>
#include <string>

namespace pdfsign::verify::cms {

namespace {

using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OsslDeleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;

bool eddsa(const Algorithms& a) { return a.scheme == Scheme::Ed25519 || a.scheme == Scheme::Ed448; }

// Padding and its parameters for the RSA schemes; the hash is set by the caller.
bool set_padding(const Algorithms& a, EVP_PKEY_CTX* ctx) {
    // Schemes other than the two RSA ones need no padding setup and fall through to true; PSS
    // takes its MGF1 hash and salt length from the SignerInfo's algorithms, not OpenSSL's
    // defaults.
    if (a.scheme == Scheme::RsaPkcs1)
        return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0;
    if (a.scheme == Scheme::RsaPss)
        return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) > 0 &&
               EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, a.md) > 0 && EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, a.pss_salt_length) > 0;
    return true;
}

// The value OpenSSL checks: plain ECDSA turned into DER; nullopt when it
// cannot be one.
std::optional<std::string> value_for_openssl(const Algorithms& a, EVP_PKEY* key, std::string_view signature) {
    if (a.scheme == Scheme::EcdsaPlain)
        return plain_ecdsa_to_der(signature, key);
    return std::string(signature);
}

} // namespace

bool verify_signature_value(const Algorithms& a, EVP_PKEY* key, std::string_view message, std::string_view signature) {
    const auto value = value_for_openssl(a, key, signature);
    // A digest is required even for EdDSA, yet the init passes nullptr for it, because pure EdDSA
    // in OpenSSL takes no separate digest and works only through the one-shot EVP_DigestVerify.
    if (!value || !a.md)
        return false;
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), &pctx, eddsa(a) ? nullptr : a.md, nullptr, key) == 1 &&
              (eddsa(a) || set_padding(a, pctx)) &&
              EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(value->data()), value->size(),
                               reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    // Cleared whether verification succeeded or not, so a failed attempt leaves no stale errors
    // for later error text.
    openssl_clear_errors();
    return ok;
}

bool verify_signature_over_digest(const Algorithms& a, EVP_PKEY* key, const std::vector<unsigned char>& digest,
                                  std::string_view signature) {
    const auto value = value_for_openssl(a, key, signature);
    if (!value || !a.md || eddsa(a))
        return false;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    // Setting the signature digest makes RSA PKCS#1 expect a DigestInfo naming a.md around
    // `digest`.
    const bool ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_signature_md(ctx.get(), a.md) > 0 &&
                    set_padding(a, ctx.get()) &&
                    EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(value->data()), value->size(),
                                    digest.data(), digest.size()) == 1;
    openssl_clear_errors();
    return ok;
}

} // namespace pdfsign::verify::cms
