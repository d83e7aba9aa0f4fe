// CMS (CAdES detached, PAdES baseline) signatures over a precomputed
// document digest, optionally time-stamped by an RFC 3161 authority.
#pragma once

#include "pdfsign/crypto/digest_signer.h"
#include "pdfsign/crypto/ossl.h"
#include "pdfsign/longterm/tsa.h"

#include <array>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace pdfsign {

struct CmsOptions {
    /// RFC 3161 endpoint (http:// or https://); nullopt: no time stamp.
    std::optional<std::string> tsa_url;
    /// Whole-exchange time-out of the time-stamp request.
    std::chrono::seconds tsa_timeout{30};
    /// The account at the authority, if it asks for one.
    TsaAccount tsa_account;
    /// After the signature, an update with the document security store:
    /// every certificate and revocation answer needed to check the
    /// signature and its time stamp later (PAdES B-LT). Needs `tsa_url`.
    bool long_term_validation = false;
    /// Then a document time-stamp over the whole file and the material for
    /// its authority (PAdES B-LTA). Implies long_term_validation.
    bool archive_timestamp = false;
};

/// Refuses a key every validator cannot check: RSA (signed with PKCS#1 v1.5)
/// and ECDSA on P-256 or P-384 are accepted; RSA-PSS-only keys, other curves
/// and other key types throw Error with a message naming the key.
void check_signing_key(EVP_PKEY* key);

/// Refuses a signing certificate whose signatures validators reject: one
/// outside its validity period at `now`, one whose KeyUsage has neither
/// digitalSignature nor nonRepudiation, and one whose ExtendedKeyUsage (when
/// present) has none of emailProtection, codeSigning, anyExtendedKeyUsage,
/// Adobe Authentic Documents Trust (1.2.840.113583.1.1.5) and Microsoft
/// Document Signing (1.3.6.1.4.1.311.10.3.12). Throws Error with a message
/// naming the certificate.
void check_signing_certificate(X509* certificate, std::time_t now);

/// The certificate's common name, or its whole subject when it has none.
std::string certificate_display_name(X509* certificate);

/// Builds a DER-encoded CMS SignedData, detached, SHA-256, one SignerInfo with
/// the signed attributes content-type, message-digest (= `document_digest`)
/// and signing-certificate-v2 and no signing-time; the certificates are the
/// signer's and `credential.chain`. With a TSA, the token over the signature
/// value is checked (status, nonce, imprint, token signature) and embedded as
/// the id-aa-signatureTimeStampToken unsigned attribute; its time must lie
/// near the local clock and within the signing certificate's validity.
/// The key and certificate must pass check_signing_key() and
/// check_signing_certificate(). Throws pdfsign::Error with a message naming what went wrong.
std::vector<unsigned char> sign_digest(const Credential& credential,
                                       const Sha256Digest& document_digest,
                                       const CmsOptions& options = {});

/// The same with any DigestSigner: the signed attributes are hashed here and
/// only their SHA-256 digest goes to `signer`. The certificate's public key
/// must pass check_signing_key().
std::vector<unsigned char> sign_digest(DigestSigner& signer, const Sha256Digest& document_digest,
                                       const CmsOptions& options = {});

/// An upper bound of the DER size sign_digest() will produce for this
/// credential, time-stamp token allowance included when `with_timestamp`.
std::size_t estimate_cms_size(const Credential& credential, bool with_timestamp);

/// The same for any DigestSigner, from its certificate's public key alone:
/// no private key operation, so no PIN is needed yet.
std::size_t estimate_cms_size(const DigestSigner& signer, bool with_timestamp);

} // namespace pdfsign
