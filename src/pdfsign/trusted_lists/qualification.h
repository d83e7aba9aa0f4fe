// What the verified trusted lists say about a certificate: which services a
// certificate is the identity of, whether a service was granted at a time,
// and the badge a signature earns from its certificate's QC statements
// together with the service's qualifiers.
//
// Applied: QC statements QcCompliance, QcSSCD, QcType (esign, eseal, web);
// qualifiers QCStatement, NotQualified, QCWithSSCD/QCWithQSCD,
// QCNoSSCD/QCNoQSCD, QCQSCDManagedOnBehalf, QCForESig, QCForESeal, QCForWSA
// and QCForLegalPerson (as a seal); criteria by key usage bits and policy
// sets, nested lists with all/atLeastOne/none. A qualification whose
// criteria use anything else (extended key usage, subject attributes,
// other criteria) is applied only when it takes qualification away
// (NotQualified, QCNoQSCD): never to grant one on a guess.
//
// Statuses: "granted"; and the statuses before eIDAS applied
// (undersupervision, supervisionincessation, accredited) for times before
// 1 July 2016 only, when certificates under them stayed qualified by the
// regulation's transition.
#pragma once

#include "pdfsign/crypto/ossl.h"
#include "pdfsign/trusted_lists/trusted_list.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace pdfsign::trusted_lists {

enum class Badge {
    None,
    QualifiedSignature,                ///< qualified certificate for e-signatures, key on a QSCD
    AdvancedSignatureQualifiedCertificate, ///< qualified certificate for e-signatures, no QSCD
    QualifiedSeal,                     ///< qualified certificate for e-seals, key on a QSCD
    AdvancedSealQualifiedCertificate,  ///< qualified certificate for e-seals, no QSCD
};
/// "qualified_electronic_signature", "advanced_signature_qualified_certificate",
/// "qualified_electronic_seal", "advanced_seal_qualified_certificate", "none".
const char* badge_code(Badge badge);

/// The period of `service` in force at `at`; nullptr before its first.
const ServicePeriod* period_at(const Service& service, std::time_t at);

/// Whether `period` makes its service a granted service of `type` at `at`.
bool grants(const ServicePeriod& period, const std::string& type, std::time_t at);

/// What a certificate says of itself that qualification looks at.
struct CertificateFacts {
    bool qc_compliance = false;
    bool qc_sscd = false;
    bool type_esign = false;
    bool type_eseal = false;
    bool type_web = false;
    std::uint32_t key_usage = UINT32_MAX; ///< OpenSSL's KU_ bits; UINT32_MAX without the extension
    std::vector<std::string> policies;    ///< certificate policy OIDs
};
CertificateFacts certificate_facts(X509* certificate);

/// The badge of a signature by a certificate with `facts` whose issuer is a
/// granted CA/QC service in `period`.
Badge judge_badge(const CertificateFacts& facts, const ServicePeriod& period);

/// The services of the lists used, with their identities indexed; built
/// once, shared read-only by every verification (thread-safe).
class TrustedServices {
  public:
    explicit TrustedServices(TrustedListSet set);
    const TrustedListSet& lists() const { return set_; }
    bool empty() const { return set_.services.empty(); }

    /// Identity certificates that may have issued `certificate` (same
    /// subject as its issuer), or that are `certificate` itself.
    std::vector<X509*> candidates_for(X509* certificate) const;
    /// The services whose identity `certificate` is: the same DER, or a
    /// subject key identifier given without a certificate.
    std::vector<const Service*> services_of(X509* certificate) const;

  private:
    void index() const;
    X509* certificate(std::size_t at) const;
    TrustedListSet set_;
    mutable std::once_flag indexed_;
    // Certificates are decoded only when a chain needs them: decoding every
    // key of the lists (thousands) takes seconds with OpenSSL 3.
    mutable std::vector<const std::string*> ders_;
    mutable std::vector<X509Ptr> decoded_;
    mutable std::mutex decoding_;
    mutable std::multimap<unsigned long, std::size_t> by_subject_; // subject name hash -> ders_
    mutable std::multimap<std::string, std::size_t> by_sha256_;    // DER hash -> services
    mutable std::multimap<std::string, std::size_t> by_ski_;       // key id -> services
    mutable std::map<std::string, std::size_t> certificate_at_;    // DER hash -> ders_
};

} // namespace pdfsign::trusted_lists
