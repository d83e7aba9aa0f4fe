/*
 * Maps a certificate's public key to the SignerInfo algorithm, turns raw ECDSA r || s values into
 * DER, and implements DigestSigner for an in-memory Credential. SoftwareSigner's constructor does
 * all the checking: it validates the key, derives the algorithm from the certificate, and confirms
 * that the two belong together. It then holds its own references to the key, the certificate and
 * the chain. After that, sign_sha256() only signs the attribute digests the CMS builder passes in.
 */
#include "pdfsign/crypto/digest_signer.h"

#include "pdfsign/crypto/cms.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

namespace pdfsign {

namespace {

using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OsslDeleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, OsslDeleter<ECDSA_SIG, ECDSA_SIG_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, OsslDeleter<BIGNUM, BN_free>>;

} // namespace

SignatureAlgorithm signature_algorithm_for(X509* certificate) {
    if (!certificate)
        throw Error("There is no certificate to sign with");
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    if (!key) {
        openssl_clear_errors();
        throw Error(ErrorKind::KeyUnsupported, "The public key of the certificate \"" +
                    certificate_display_name(certificate) + "\" cannot be read");
    }
    // check_signing_key throws for RSA-PSS, other curves and other types, so every key that gets
    // past it and is not EC is plain RSA.
    check_signing_key(key);
    return EVP_PKEY_get_base_id(key) == EVP_PKEY_EC ? SignatureAlgorithm::EcdsaSha256
                                                    : SignatureAlgorithm::RsaPkcs1Sha256;
}

std::vector<unsigned char> ecdsa_raw_to_der(const std::vector<unsigned char>& raw) {
    if (raw.empty() || raw.size() % 2 != 0)
        throw Error("The token returned an ECDSA signature of " + std::to_string(raw.size()) +
                    " bytes, which is not r and s of equal length");
    // A 64-byte P-256 signature splits into r from bytes 0 to 31 and s from bytes 32 to 63.
    const int half = static_cast<int>(raw.size() / 2);
    BignumPtr r(BN_bin2bn(raw.data(), half, nullptr));
    BignumPtr s(BN_bin2bn(raw.data() + half, half, nullptr));
    EcdsaSigPtr sig(ECDSA_SIG_new());
    if (!r || !s || !sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1)
        throw_openssl_error("Could not encode the ECDSA signature");
    // ECDSA_SIG_set0 took ownership only on success; releasing here, and not before, lets the
    // smart pointers still free r and s when it fails.
    r.release(); // now owned by sig
    s.release();
    unsigned char* der = nullptr;
    const int len = i2d_ECDSA_SIG(sig.get(), &der);
    OsslBytes owned(der);
    if (len <= 0)
        throw_openssl_error("Could not encode the ECDSA signature");
    return std::vector<unsigned char>(der, der + len);
}

SoftwareSigner::SoftwareSigner(const Credential& credential)
    : key_(pkey_ref(credential.key.get())), certificate_(x509_ref(credential.certificate.get())),
      algorithm_(SignatureAlgorithm::RsaPkcs1Sha256) {
    if (!key_ || !certificate_)
        throw Error("The signing credential has no private key or no certificate");
    ensure_openssl_providers();
    openssl_clear_errors();
    check_signing_key(key_.get());
    algorithm_ = signature_algorithm_for(certificate_.get());
    // Compares the private key with the certificate's public key, so a key from another credential
    // fails here rather than at the later CMS verification.
    if (X509_check_private_key(certificate_.get(), key_.get()) != 1) {
        openssl_clear_errors();
        throw Error("The private key does not belong to the signing certificate");
    }
    // Null entries are dropped, and each kept certificate is held the same way as the key.
    for (const auto& cert : credential.chain)
        if (cert)
            chain_.push_back(x509_ref(cert.get()));
}

// The pointers are borrowed from chain_ and stay valid as long as the signer does.
std::vector<X509*> SoftwareSigner::chain() const {
    std::vector<X509*> out;
    for (const auto& cert : chain_)
        out.push_back(cert.get());
    return out;
}

std::vector<unsigned char> SoftwareSigner::sign_sha256(const Sha256Digest& digest) {
    // With the digest named, RSA wraps it in a DigestInfo and pads (PKCS#1
    // v1.5 is the RSA default); ECDSA returns DER. Both as CMS wants them.
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1)
        throw_openssl_error("Could not prepare the signature");
    // Only RSA contexts take a padding mode.
    if (algorithm_ == SignatureAlgorithm::RsaPkcs1Sha256 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        throw_openssl_error("Could not prepare the signature");
    // The first call only reports the maximum size. The resize after the second trims it, since a
    // DER ECDSA signature can be shorter.
    std::size_t len = 0;
    if (EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()) != 1)
        throw_openssl_error("Could not sign");
    std::vector<unsigned char> sig(len);
    if (EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest.data(), digest.size()) != 1)
        throw_openssl_error("Could not sign");
    sig.resize(len);
    return sig;
}

} // namespace pdfsign
