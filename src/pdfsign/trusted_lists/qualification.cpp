/*
 * Reads a certificate's QC statements, key usage and policies into CertificateFacts and matches
 * them against a service period's qualifications to pick a Badge; period_at and grants choose the
 * period in force at a time and whether its status counts. TrustedServices owns a TrustedListSet
 * and, on the first call of candidates_for or services_of, builds indexes of the services'
 * identity certificates by DER hash, subject-name hash and subject key identifier. The DER is
 * decoded into X509 only when a lookup needs it, under a mutex, and kept for later calls.
 */
#include "pdfsign/trusted_lists/qualification.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <optional>
#include <set>

namespace pdfsign::trusted_lists {

namespace {

// 1 July 2016: from then on only "granted" grants.
constexpr std::time_t EIDAS_APPLIES = 1467331200;

std::string der_of(X509* cert) {
    // With a null output pointer i2d_X509 allocates the buffer; it is copied and freed, and an
    // empty string is returned when encoding fails.
    unsigned char* out = nullptr;
    const int n = i2d_X509(cert, &out);
    if (n <= 0)
        return "";
    std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
    OPENSSL_free(out);
    return der;
}

std::string ski_of(X509* cert) {
    const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(cert);
    // A certificate without the extension gives an empty string, and services_of then skips the
    // key-identifier lookup.
    if (!ski)
        return "";
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(ski)), static_cast<std::size_t>(ASN1_STRING_length(ski)));
}

// Accepts both spellings of the renamed bits. Unknown names give 0, which meets() counts as an
// unmet condition.
std::uint32_t key_usage_bit(const std::string& name) {
    if (name == "digitalSignature") return KU_DIGITAL_SIGNATURE;
    if (name == "nonRepudiation" || name == "contentCommitment") return KU_NON_REPUDIATION;
    if (name == "keyEncipherment") return KU_KEY_ENCIPHERMENT;
    if (name == "dataEncipherment") return KU_DATA_ENCIPHERMENT;
    if (name == "keyAgreement") return KU_KEY_AGREEMENT;
    if (name == "keyCertSign") return KU_KEY_CERT_SIGN;
    if (name == "crlSign" || name == "cRLSign") return KU_CRL_SIGN;
    if (name == "encipherOnly") return KU_ENCIPHER_ONLY;
    if (name == "decipherOnly") return KU_DECIPHER_ONLY;
    return 0;
}

// Does the certificate meet the criteria? nullopt: it cannot be told.
std::optional<bool> meets(const Criteria& c, const CertificateFacts& f) {
    // Criteria the parser could not represent make the answer unknown rather than false.
    if (c.unsupported)
        return std::nullopt;
    std::vector<bool> results;
    // A certificate without the key usage extension counts as having no bits set: a bit required
    // clear passes, and a bit required set fails.
    const std::uint32_t ku = f.key_usage == UINT32_MAX ? 0 : f.key_usage;
    for (const auto& bits : c.key_usage)
        results.push_back(std::all_of(bits.begin(), bits.end(), [&](const auto& b) {
            const std::uint32_t bit = key_usage_bit(b.first);
            return bit != 0 && ((ku & bit) != 0) == b.second;
        }));
    for (const auto& set : c.policy_sets)
        results.push_back(!set.empty() && std::all_of(set.begin(), set.end(), [&](const std::string& oid) {
            return std::find(f.policies.begin(), f.policies.end(), oid) != f.policies.end();
        }));
    for (const auto& nested : c.lists) {
        const auto r = meets(nested, f);
        // An unknown nested list makes the whole criteria unknown, whatever the assertion.
        if (!r)
            return std::nullopt;
        results.push_back(*r);
    }
    // Anything other than "atLeastOne" or "none" is treated as "all". With no results, "all" and
    // "none" give true and "atLeastOne" gives false.
    if (c.assertion == "atLeastOne")
        return std::any_of(results.begin(), results.end(), [](bool b) { return b; });
    if (c.assertion == "none")
        return std::none_of(results.begin(), results.end(), [](bool b) { return b; });
    return std::all_of(results.begin(), results.end(), [](bool b) { return b; });
}

bool takes_away(const std::string& qualifier) {
    // judge_badge applies these qualifiers even when the criteria cannot be evaluated, because
    // they can only take qualification away.
    return qualifier == "NotQualified" || qualifier == "QCNoQSCD" || qualifier == "QCNoSSCD";
}

} // namespace

const char* badge_code(Badge b) {
    switch (b) {
    case Badge::None: return "none";
    case Badge::QualifiedSignature: return "qualified_electronic_signature";
    case Badge::AdvancedSignatureQualifiedCertificate: return "advanced_signature_qualified_certificate";
    case Badge::QualifiedSeal: return "qualified_electronic_seal";
    case Badge::AdvancedSealQualifiedCertificate: return "advanced_seal_qualified_certificate";
    }
    // Reached only for a value outside the enumerators.
    return "none";
}

// Depends on history being newest first. With periods from 2020 and 2015 and `at` in 2018, the
// 2020 one is skipped and the 2015 one is returned.
const ServicePeriod* period_at(const Service& service, std::time_t at) {
    // history is newest first: the first that started by `at`.
    for (const auto& p : service.history)
        if (p.from <= at)
            return &p;
    return nullptr;
}

bool grants(const ServicePeriod& period, const std::string& type, std::time_t at) {
    // The type must match the period's type exactly; a granted status then always counts.
    if (period.type != type)
        return false;
    if (period.status == STATUS_GRANTED)
        return true;
    static const std::set<std::string> before_eidas = {
        "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/undersupervision",
        "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/supervisionincessation",
        "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/accredited",
    };
    // The earlier statuses count only for times before EIDAS_APPLIES.
    return at < EIDAS_APPLIES && before_eidas.count(period.status) > 0;
}

CertificateFacts certificate_facts(X509* cert) {
    CertificateFacts f;
    f.key_usage = X509_get_key_usage(cert);
    // Each flag becomes true once any QC statement carries its OID, so repeats and order do not
    // matter.
    for (const auto& oid : qc_statement_oids(cert)) {
        f.qc_compliance = f.qc_compliance || oid == "0.4.0.1862.1.1";
        f.qc_sscd = f.qc_sscd || oid == "0.4.0.1862.1.4";
        f.type_esign = f.type_esign || oid == "0.4.0.1862.1.6.1";
        f.type_eseal = f.type_eseal || oid == "0.4.0.1862.1.6.2";
        f.type_web = f.type_web || oid == "0.4.0.1862.1.6.3";
    }
    if (auto* policies = static_cast<CERTIFICATEPOLICIES*>(X509_get_ext_d2i(cert, NID_certificate_policies, nullptr, nullptr))) {
        for (int i = 0; i < sk_POLICYINFO_num(policies); ++i) {
            char buf[128];
            // The final argument 1 asks for dotted numeric form, matching the OIDs the criteria
            // compare against.
            OBJ_obj2txt(buf, sizeof buf, sk_POLICYINFO_value(policies, i)->policyid, 1);
            f.policies.emplace_back(buf);
        }
        CERTIFICATEPOLICIES_free(policies);
    }
    // Clears whatever the extension lookups left on the thread's OpenSSL error queue so that later
    // calls do not pick it up.
    ERR_clear_error();
    return f;
}

Badge judge_badge(const CertificateFacts& f, const ServicePeriod& period) {
    std::set<std::string> q;
    // A qualifier is kept when its criteria are met. When they are unknown, only qualifiers that
    // take qualification away are kept.
    for (const auto& element : period.qualifications) {
        const auto applies = meets(element.criteria, f);
        for (const auto& name : element.qualifiers)
            if (applies.value_or(takes_away(name)))
                q.insert(name);
    }
    // NotQualified overrides everything. Otherwise either the certificate's compliance statement
    // or the list's QCStatement must be present.
    if (q.count("NotQualified") || !(f.qc_compliance || q.count("QCStatement")))
        return Badge::None;
    // For signatures or seals: the list's word first, then the certificate's.
    bool seal = false;
    // The list's usage qualifiers are checked before the certificate's QcType, so a certificate
    // claiming both esign and eseal still becomes a seal under QCForESeal.
    if (q.count("QCForESig"))
        seal = false;
    else if (q.count("QCForESeal") || q.count("QCForLegalPerson"))
        seal = true;
    else if (q.count("QCForWSA"))
        return Badge::None;
    else if (f.type_esign && f.type_eseal)
        return Badge::None; // a certificate that claims both is for neither
    else if (f.type_eseal)
        seal = true;
    else if (f.type_web && !f.type_esign)
        return Badge::None;
    bool qscd = f.qc_sscd || q.count("QCWithQSCD") || q.count("QCWithSSCD") || q.count("QCQSCDManagedOnBehalf");
    // A QCNo qualifier overrides both the certificate's SSCD statement and any QCWith qualifier.
    if (q.count("QCNoQSCD") || q.count("QCNoSSCD"))
        qscd = false;
    if (seal)
        return qscd ? Badge::QualifiedSeal : Badge::AdvancedSealQualifiedCertificate;
    return qscd ? Badge::QualifiedSignature : Badge::AdvancedSignatureQualifiedCertificate;
}

// Only stores the set; the indexes are built lazily by index().
TrustedServices::TrustedServices(TrustedListSet set) : set_(std::move(set)) {}

namespace {

// The subject Name of a DER certificate, read without decoding the rest
// (the public key above all).
std::optional<unsigned long> subject_hash(const std::string& der) {
    // Walks the DER: it enters the Certificate and TBSCertificate headers, skips an optional [0]
    // version, then serial, signature, issuer and validity. It then decodes only the subject's
    // bytes and hashes them like OpenSSL hashes issuer names. The 0x80 bit from ASN1_get_object
    // marks a parse error, and any error gives nullopt.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* end = p + der.size();
    long len = 0;
    int tag = 0, cls = 0;
    auto enter = [&]() { // into a SEQUENCE
        return !(ASN1_get_object(&p, &len, &tag, &cls, end - p) & 0x80) && tag == V_ASN1_SEQUENCE;
    };
    auto skip = [&]() {
        const unsigned char* q = p;
        if (ASN1_get_object(&q, &len, &tag, &cls, end - q) & 0x80)
            return false;
        p = q + len;
        return true;
    };
    if (!enter() || !enter()) // Certificate, TBSCertificate
        return std::nullopt;
    // This peeks with a copy so that p stays on the element when it is not the version.
    const unsigned char* q = p;
    if (ASN1_get_object(&q, &len, &tag, &cls, end - q) & 0x80)
        return std::nullopt;
    if (cls == V_ASN1_CONTEXT_SPECIFIC && tag == 0 && !skip()) // version
        return std::nullopt;
    for (int field = 0; field < 4; ++field) // serial, signature, issuer, validity
        if (!skip())
            return std::nullopt;
    const unsigned char* subject = p;
    if (!skip())
        return std::nullopt;
    const unsigned char* s = subject;
    std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(d2i_X509_NAME(nullptr, &s, p - subject), X509_NAME_free);
    if (!name)
        return std::nullopt;
    int ok = 0;
    const unsigned long h = X509_NAME_hash_ex(name.get(), nullptr, nullptr, &ok);
    return ok ? std::optional<unsigned long>(h) : std::nullopt;
}

unsigned long name_hash(const X509_NAME* name) {
    int ok = 0;
    return X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
}

} // namespace

void TrustedServices::index() const {
    // Each service's copy of a certificate goes into by_sha256_, but a DER seen before is not
    // added again to ders_, so it is decoded once however many services list it. A certificate
    // whose subject cannot be parsed stays findable by services_of but is never a candidate.
    std::call_once(indexed_, [this] {
        for (std::size_t i = 0; i < set_.services.size(); ++i) {
            const Service& s = set_.services[i];
            for (const auto& der : s.certificates) {
                const std::string hash = sha256_hex(der);
                by_sha256_.emplace(hash, i);
                if (certificate_at_.count(hash))
                    continue;
                const auto subject = subject_hash(der);
                if (!subject)
                    continue;
                by_subject_.emplace(*subject, ders_.size());
                certificate_at_.emplace(hash, ders_.size());
                // Stores a pointer to a string inside set_, which is only read after construction,
                // so the pointer stays valid.
                ders_.push_back(&der);
            }
            for (const auto& sk : s.subject_keys)
                by_ski_.emplace(sk.ski, i);
        }
        // One null slot per certificate, filled in by certificate() on demand.
        decoded_.resize(ders_.size());
        ERR_clear_error();
    });
}

X509* TrustedServices::certificate(std::size_t at) const {
    std::lock_guard lock(decoding_);
    // A failed decode leaves the slot null, so it is retried on a later call; callers skip null
    // results.
    if (!decoded_[at]) {
        const auto* p = reinterpret_cast<const unsigned char*>(ders_[at]->data());
        decoded_[at].reset(d2i_X509(nullptr, &p, static_cast<long>(ders_[at]->size())));
        ERR_clear_error();
    }
    return decoded_[at].get();
}

std::vector<X509*> TrustedServices::candidates_for(X509* cert) const {
    index();
    std::vector<X509*> out;
    // Subject hashes can collide, so these are only candidates that the caller must still check as
    // issuers.
    auto [from, to] = by_subject_.equal_range(name_hash(X509_get_issuer_name(cert)));
    for (auto it = from; it != to; ++it)
        if (X509* c = certificate(it->second))
            out.push_back(c);
    // The certificate itself is added when the lists carry its exact DER.
    if (auto it = certificate_at_.find(sha256_hex(der_of(cert))); it != certificate_at_.end())
        if (X509* c = certificate(it->second))
            out.push_back(c);
    return out;
}

std::vector<const Service*> TrustedServices::services_of(X509* cert) const {
    index();
    std::vector<const Service*> out;
    auto [from, to] = by_sha256_.equal_range(sha256_hex(der_of(cert)));
    for (auto it = from; it != to; ++it)
        out.push_back(&set_.services[it->second]);
    // Services matched by key identifier are added after those matched by exact DER, and a service
    // already found is not repeated.
    if (const std::string ski = ski_of(cert); !ski.empty()) {
        auto [f2, t2] = by_ski_.equal_range(ski);
        for (auto it = f2; it != t2; ++it)
            if (std::find(out.begin(), out.end(), &set_.services[it->second]) == out.end())
                out.push_back(&set_.services[it->second]);
    }
    return out;
}

} // namespace pdfsign::trusted_lists
