// Trust anchors and chains: the anchors the user gives and the system's
// bundle, and the path from a certificate to one of them at a given time.
#pragma once

#include "pdfsign/crypto/ossl.h"
#include "pdfsign/verify/result.h"

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace pdfsign::verify {

/// A certificate as the report shows it.
CertificateInfo describe_certificate(X509* certificate);

/// Loads every certificate of a PEM or DER file. Throws Error naming the
/// file when it holds none.
std::vector<X509Ptr> load_certificates(const std::filesystem::path& file);

class TrustAnchors {
  public:
    /// Throws Error naming a user file that cannot be read.
    TrustAnchors(const std::vector<std::filesystem::path>& user_files, bool system);
    /// Anchors the caller already vouches for (services of a verified
    /// trusted list): each may end a path, and each is reported as `source`.
    TrustAnchors(const std::vector<X509*>& certificates, std::string source);
    X509_STORE* store() const { return store_.get(); }
    /// "user" for an anchor the user gave, else "system TLS roots".
    std::string source_of(X509* anchor) const;
    bool partial_chains() const { return partial_; }

  private:
    X509StorePtr store_;
    std::vector<X509Ptr> user_;
    bool partial_ = false;
    std::string source_; // for every anchor, when set
};

struct ChainOutcome {
    std::vector<X509Ptr> path; ///< leaf first; ends at the anchor when trusted
    bool trusted = false;      ///< an anchor was reached (validity periods aside)
    bool expired = false;      ///< some certificate expired before `at`
    bool not_yet_valid = false;///< some certificate not yet valid at `at`
    bool broken = false;       ///< a bad signature or a CA that may not issue
    std::string anchor_source;
    std::string problem;       ///< English; empty when the chain holds at `at`
};

/// Builds and checks the path from `leaf` through `pool` (untrusted
/// certificates: the CMS's and the DSS's) to an anchor, at time `at`, with
/// no purpose imposed (signing certificates carry many EKUs; key usage is
/// checked by the caller).
ChainOutcome build_chain(const TrustAnchors& anchors, X509* leaf, const std::vector<X509*>& pool, std::time_t at);

/// Whether the certificate's key usage (when it has one) allows signing:
/// digitalSignature or nonRepudiation.
bool key_usage_allows_signing(X509* certificate);

} // namespace pdfsign::verify
