// The ESS signing-certificate attribute (RFC 2634 §5.4, RFC 5035) binds a
// signature to its signer's certificate. Only its first entry names the
// signer; real signers list further certificates after it (the signer
// again, their CAs, a time-stamp authority's chain), which bind nothing and
// so never fail a signature. OpenSSL's OSSL_ESS_check_signing_certs, made
// for time-stamp tokens, wants every entry in the chain: not used here.
#pragma once

#include "pdfsign/verify/result.h"

#include <openssl/x509.h>

#include <string>
#include <string_view>

namespace pdfsign::verify::cms {

struct SigningCertificateCheck {
    /// Ok; SignedAttributesInvalid (malformed, or the first entry names
    /// another certificate); AlgorithmUnsupported (its hash is unknown).
    Reason reason = Reason::Ok;
    std::string problem; ///< English
};

/// Checks the first ESSCertIDv2 of a SigningCertificateV2 (`v2`, the
/// attribute value's encoding; its hash defaults to SHA-256) or the first
/// ESSCertID of a SigningCertificate (`v1`, SHA-1) against `signer`: the
/// hash of its DER and, when present, issuerSerial. Empty views are absent
/// attributes; with both present, both are checked.
SigningCertificateCheck check_signing_certificate(std::string_view v1, std::string_view v2, X509* signer);

} // namespace pdfsign::verify::cms
