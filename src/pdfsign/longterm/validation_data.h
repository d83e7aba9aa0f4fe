// Validation material for long-term signatures: each certificate's chain up
// to its root and, for every certificate below the root, a revocation answer
// fetched now and verified before it is kept (PAdES B-LT).
#pragma once

#include "pdfsign/crypto/ossl.h"

#include <chrono>
#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

namespace pdfsign {

using DerBytes = std::vector<unsigned char>;

/// DER items to embed, each kind free of duplicates.
struct ValidationMaterial {
    std::vector<DerBytes> certificates;   ///< X.509 certificates
    std::vector<DerBytes> ocsp_responses; ///< whole OCSPResponse structures
    std::vector<DerBytes> crls;           ///< CertificateLists

    /// Adds what `other` holds and this lacks.
    void merge(const ValidationMaterial& other);
    bool empty() const { return certificates.empty() && ocsp_responses.empty() && crls.empty(); }
};

struct ValidationOptions {
    /// Each request as a whole; at least 1 s.
    std::chrono::seconds timeout{30};
    /// A certificate, CRL or OCSP answer larger than this is refused.
    std::size_t max_reply_size = 4 * 1024 * 1024;
};

/// One certificate to cover, with what is known of its chain.
struct ChainRequest {
    X509* certificate = nullptr;   ///< the end certificate (a signer or an authority)
    std::vector<X509*> available;  ///< certificates that came with it, in any order
    /// Revocation answers must be issued at or after this time (the time
    /// stamp's time): an older one says nothing of the moment of signing.
    /// 0: no such bound.
    std::time_t not_before = 0;
};

/// Builds `request`'s chain from `available`, fetching each missing issuer
/// through the certificate's AIA caIssuers address (DER, PKCS#7 certs-only
/// or PEM; kept only if it issued the certificate and its signature
/// verifies), up to a self-signed root. Then, for every certificate of the
/// chain below the root: OCSP from its AIA addresses (SHA-1 CertID, a fresh
/// nonce; the answer must be successful, echo the nonce when it carries one,
/// be signed by the issuer or a responder it authorised, say "good", be
/// current, and have been produced no earlier than `not_before`), otherwise
/// a CRL from its distribution points (signed by the issuer, current, not
/// listing it). Responder certificates go in too, and one without
/// id-pkix-ocsp-nocheck gets a CRL of its own.
///
/// Throws Error(CertificateRevoked) when any service says the certificate is
/// revoked or unknown, naming the certificate, the service and its answer;
/// Error(ValidationDataMissing) when a chain stays incomplete or a
/// certificate gets no verified answer, naming the certificate and each
/// service tried with what went wrong. Network calls honour the system proxy.
ValidationMaterial collect_validation_data(const ChainRequest& request, const ValidationOptions& options = {});

/// The same for several requests at once (a signer and its time stamp's
/// authority): a certificate in more than one chain is asked about once.
ValidationMaterial collect_validation_data(const std::vector<ChainRequest>& requests,
                                           const ValidationOptions& options = {});

/// What a signature's CMS (or a time-stamp token) says about whom to cover.
struct SignatureEvidence {
    X509Ptr signer;                       ///< the certificate that made the signature
    std::vector<X509Ptr> certificates;    ///< every certificate it carries
    X509Ptr tsa;                          ///< the signature time stamp's authority, if any
    std::vector<X509Ptr> tsa_certificates;
    std::time_t timestamp_time = 0;       ///< its genTime; 0 without a time stamp
};

/// Reads a DER CMS SignedData (a PAdES or PKCS#7 signature, or an RFC 3161
/// token, whose signer is then the authority and whose time is its own).
/// Throws Error when it is none of these or names no signer it carries.
SignatureEvidence read_signature_evidence(const DerBytes& cms_der);

/// The requests that cover a signature: its signer, and its time stamp's
/// authority when it has one. The pointers borrow from `evidence`.
std::vector<ChainRequest> chain_requests(const SignatureEvidence& evidence);

} // namespace pdfsign
