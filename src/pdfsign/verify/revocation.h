// Revocation of one certificate at a reference time, from the answers the
// document carries first (its DSS, then the signature's CMS) and online
// only where those say nothing.
#pragma once

#include "pdfsign/crypto/ossl.h"
#include "pdfsign/verify/cms_integrity.h"
#include "pdfsign/verify/result.h"

#include <chrono>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace pdfsign::verify {

/// Revocation answers from one place, raw as found.
struct RevocationEvidence {
    std::string source;                                     ///< "DSS", "CMS", "online"
    std::vector<std::vector<unsigned char>> ocsp_responses; ///< whole OCSPResponse DER
    std::vector<X509CrlPtr> crls;
};

struct RevocationPolicy {
    bool offline = false;
    std::chrono::seconds timeout{15};
};

/// Answers fetched online, by certificate, so that a certificate shared by
/// several signatures is asked about once.
struct OnlineCache {
    std::map<std::string, RevocationEvidence> by_certificate;
};

/// The status of `cert` (issued by `issuer`) at `at`:
/// - an OCSP answer or CRL that verifies with the issuer's key (or an OCSP
///   responder it authorised) and covers `at` counts: one issued at or
///   after `at`, or one whose next update is at or after it;
/// - revoked at or before `at` is Revoked; a revocation after `at` leaves
///   it Good at `at` and says so in revoked_at;
/// - sources are tried in the order given, then online (OCSP, then CRL)
///   unless the policy is offline;
/// - no answer: NotCheckable when the certificate names no OCSP address and
///   no CRL distribution point, else Unknown.
/// `pool` helps find delegated OCSP responders' issuers.
RevocationResult check_revocation(X509* cert, X509* issuer, std::time_t at,
                                  const std::vector<const RevocationEvidence*>& sources,
                                  const std::vector<X509*>& pool, const RevocationPolicy& policy,
                                  OnlineCache& cache);

/// OCSP addresses (AIA) and CRL distribution points (http only) of `cert`.
std::vector<std::string> ocsp_urls(X509* cert);
std::vector<std::string> crl_urls(X509* cert);

} // namespace pdfsign::verify
