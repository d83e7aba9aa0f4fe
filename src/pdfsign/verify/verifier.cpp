// The order of the checks follows what each needs: the file's revisions
// first, then per signature its bytes, its CMS, its signer's chain and
// revocation, and what came after it. Every finding is kept; the worst
// decides the verdict.
#include "pdfsign/verify/verifier.h"

#include "pdfsign/crypto/cms.h"
#include "pdfsign/output/files.h"
#include "pdfsign/verify/byte_range.h"
#include "pdfsign/verify/changes.h"
#include "pdfsign/verify/cms_integrity.h"
#include "pdfsign/verify/discovery.h"
#include "pdfsign/verify/list_trust.h"
#include "pdfsign/verify/page_list.h"
#include "pdfsign/verify/plain_objects.h"
#include "pdfsign/verify/revisions.h"
#include "pdfsign/verify/revocation.h"
#include "pdfsign/verify/trust.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <map>
#include <set>

namespace pdfsign::verify {

namespace {

struct Finding {
    Reason reason;
    std::string detail;
    std::optional<Change> change; // what the detail names, when it is a change
};

struct Findings {
    std::vector<Finding> items;
    void add(Reason r, const std::string& detail) { items.push_back({r, detail, std::nullopt}); }
    void add(Reason r, const std::string& detail, const Change& change) { items.push_back({r, detail, change}); }
};

void conclude(SignatureResult& r, Findings& f) {
    std::stable_sort(f.items.begin(), f.items.end(), [](const auto& a, const auto& b) {
        return static_cast<int>(reason_verdict(a.reason)) > static_cast<int>(reason_verdict(b.reason));
    });
    r.findings.clear();
    r.detail_change.reset();
    for (const auto& item : f.items)
        if (std::find(r.findings.begin(), r.findings.end(), item.reason) == r.findings.end())
            r.findings.push_back(item.reason);
    if (f.items.empty()) {
        r.verdict = Verdict::Valid;
        r.reason = Reason::Ok;
        r.detail.clear();
        return;
    }
    r.reason = f.items.front().reason;
    r.verdict = reason_verdict(r.reason);
    r.detail = f.items.front().detail;
    r.detail_change = f.items.front().change;
}

// "D:20260301120000+01'00'" as claimed by the signer.
std::optional<std::time_t> pdf_date(const std::string& text) {
    std::string s = text.rfind("D:", 0) == 0 ? text.substr(2) : text;
    if (s.size() < 4 || !std::all_of(s.begin(), s.begin() + 4, ::isdigit))
        return std::nullopt;
    auto num = [&](std::size_t at, std::size_t n, int fallback) {
        if (s.size() < at + n || !std::all_of(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + n), ::isdigit))
            return fallback;
        return std::stoi(s.substr(at, n));
    };
    std::tm tm{};
    tm.tm_year = num(0, 4, 1970) - 1900;
    tm.tm_mon = num(4, 2, 1) - 1;
    tm.tm_mday = num(6, 2, 1);
    tm.tm_hour = num(8, 2, 0);
    tm.tm_min = num(10, 2, 0);
    tm.tm_sec = num(12, 2, 0);
    std::time_t t = timegm(&tm);
    if (s.size() > 14 && (s[14] == '+' || s[14] == '-')) {
        const int sign = s[14] == '+' ? 1 : -1;
        const int hh = num(15, 2, 0);
        const int mm = s.size() >= 20 ? num(18, 2, 0) : 0;
        t -= sign * (hh * 3600 + mm * 60);
    }
    return t;
}

std::string text_of(QPDFObjectHandle h) { return h.isString() ? h.getUTF8Value() : ""; }

ChangeLevel allowed_by(int p) {
    switch (p) {
    case 1: return ChangeLevel::Maintenance;
    case 2: return ChangeLevel::Forms;
    default: return ChangeLevel::Annotations;
    }
}

// The certification's P when `value` is a DocMDP signature; 0 otherwise.
int docmdp_of(QPDFObjectHandle value, QPDF& pdf) {
    auto p_of = [](QPDFObjectHandle params) {
        QPDFObjectHandle p = params.getKey("/P");
        return p.isInteger() && p.getIntValue() >= 1 && p.getIntValue() <= 3 ? static_cast<int>(p.getIntValue()) : 2;
    };
    QPDFObjectHandle refs = value.getKey("/Reference");
    if (refs.isArray())
        for (auto& r : refs.aitems())
            if (r.getKey("/TransformMethod").isNameAndEquals("/DocMDP"))
                return p_of(r.getKey("/TransformParams"));
    QPDFObjectHandle perms = pdf.getRoot().getKey("/Perms").getKey("/DocMDP");
    if (perms.isIndirect() && value.isIndirect() && perms.getObjGen() == value.getObjGen())
        return 2;
    return 0;
}

// FieldMDP locks of a signature: its references and its field's /Lock.
struct Lock {
    std::string action; // "/All", "/Include", "/Exclude"
    std::set<std::string> fields;
};

std::vector<Lock> locks_of(QPDFObjectHandle value, QPDFObjectHandle field) {
    std::vector<Lock> locks;
    auto read = [&](QPDFObjectHandle params) {
        if (!params.isDictionary() || !params.getKey("/Action").isName())
            return;
        Lock l;
        l.action = params.getKey("/Action").getName();
        QPDFObjectHandle names = params.getKey("/Fields");
        if (names.isArray())
            for (auto& n : names.aitems())
                if (n.isString())
                    l.fields.insert(n.getUTF8Value());
        locks.push_back(std::move(l));
    };
    QPDFObjectHandle refs = value.getKey("/Reference");
    if (refs.isArray())
        for (auto& r : refs.aitems())
            if (r.getKey("/TransformMethod").isNameAndEquals("/FieldMDP"))
                read(r.getKey("/TransformParams"));
    read(field.getKey("/Lock"));
    return locks;
}

bool locked(const std::vector<Lock>& locks, const std::string& name) {
    for (const auto& l : locks) {
        if (l.action == "/All")
            return true;
        if (l.action == "/Include" && l.fields.count(name))
            return true;
        if (l.action == "/Exclude" && !l.fields.count(name))
            return true;
    }
    return false;
}

struct Dss {
    std::vector<X509Ptr> certificates;
    RevocationEvidence evidence;
};

Dss read_dss(QPDF& pdf) {
    Dss dss;
    dss.evidence.source = "DSS";
    QPDFObjectHandle d = pdf.getRoot().getKey("/DSS");
    if (!d.isDictionary())
        return dss;
    auto streams = [&](const char* key, auto&& take) {
        QPDFObjectHandle list = d.getKey(key);
        if (!list.isArray())
            return;
        for (auto& s : list.aitems()) {
            if (!s.isStream())
                continue;
            try {
                auto data = s.getStreamData(qpdf_dl_generalized);
                if (data->getSize() > MAX_SIGNATURE_BYTES)
                    continue;
                take(data->getBuffer(), data->getSize());
            } catch (const std::exception&) {
                // An unreadable item is no evidence.
            }
        }
    };
    streams("/Certs", [&](const unsigned char* p, std::size_t n) {
        if (X509* c = d2i_X509(nullptr, &p, static_cast<long>(n)))
            dss.certificates.emplace_back(c);
    });
    streams("/OCSPs", [&](const unsigned char* p, std::size_t n) { dss.evidence.ocsp_responses.emplace_back(p, p + n); });
    streams("/CRLs", [&](const unsigned char* p, std::size_t n) {
        if (X509_CRL* c = d2i_X509_CRL(nullptr, &p, static_cast<long>(n)))
            dss.evidence.crls.emplace_back(c);
    });
    openssl_clear_errors();
    return dss;
}

class Verifier {
  public:
    Verifier(const InputFile& file, const VerifyOptions& options, const TrustAnchors& anchors)
        : file_(file), options_(options), anchors_(anchors),
          now_(options.now.value_or(std::time(nullptr))) {
        policy_.offline = options.offline;
        policy_.timeout = options.network_timeout;
    }

    DocumentResult run();

  private:
    struct Pending {
        FoundSignature found;
        std::optional<ByteRange> range;
        RangeProblem range_problem;
    };

    OpenedRevision* revision_at(std::uint64_t end);
    const PageList& pages_of(OpenedRevision& rev);
    PlainObjects* plain_objects(OpenedRevision& rev);
    bool plainly_not_widget(OpenedRevision& rev, QPDFObjGen og);
    void check_signature(Pending& p, SignatureResult& r, Findings& f);
    std::vector<ChainEntry> judge_chain(X509* leaf, const std::vector<X509*>& pool, std::time_t at,
                                        const std::vector<const RevocationEvidence*>& sources, ChainOutcome& outcome,
                                        bool& revoked, bool& unknown, std::string& revocation_problem,
                                        ListTrust* by_list = nullptr, const char* list_type = nullptr);

    const InputFile& file_;
    const VerifyOptions& options_;
    const TrustAnchors& anchors_;
    std::time_t now_;
    RevocationPolicy policy_;
    OnlineCache cache_;
    RevisionEnds ends_;
    RangeDigests digests_{file_}; // the signatures' ranges, their common start hashed once
    std::vector<std::uint64_t> revision_ends_; // those that open, ascending, the file's end last
    std::map<std::uint64_t, std::unique_ptr<OpenedRevision>> opened_;
    std::map<std::uint64_t, std::string> unopenable_;
    OpenedRevision* final_ = nullptr;
    std::set<QPDFObjGen> final_not_widgets_; // annotations of the last revision read as no widget
    std::map<std::uint64_t, PageList> page_lists_; // by where the revision ends
    std::map<std::uint64_t, std::unique_ptr<PlainObjects>> plain_objects_; // null: not to be read plainly
    Dss dss_;
    // Certifications by where their revision ends.
    std::vector<std::pair<std::uint64_t, int>> certifications_;
};

OpenedRevision* Verifier::revision_at(std::uint64_t end) {
    if (end == file_.size())
        return final_;
    if (auto it = opened_.find(end); it != opened_.end())
        return it->second.get();
    if (unopenable_.count(end))
        return nullptr;
    try {
        auto rev = std::make_unique<OpenedRevision>(open_revision(file_, end, false));
        return opened_.emplace(end, std::move(rev)).first->second.get();
    } catch (const std::exception& e) {
        unopenable_.emplace(end, e.what());
        return nullptr;
    }
}

const PageList& Verifier::pages_of(OpenedRevision& rev) {
    if (auto it = page_lists_.find(rev.end); it != page_lists_.end())
        return it->second;
    // Every revision's page list from the last one's where the tree is the
    // same: the pages of a long document are then read once, not once per
    // revision.
    std::optional<PageList> list;
    if (&rev != final_)
        if (auto it = page_lists_.find(final_->end); it != page_lists_.end())
            list = page_list_like(it->second, *final_, rev);
    if (!list)
        list = read_page_list(rev, plain_objects(rev));
    return page_lists_.emplace(rev.end, std::move(*list)).first->second;
}

PlainObjects* Verifier::plain_objects(OpenedRevision& rev) {
    auto [it, added] = plain_objects_.try_emplace(rev.end);
    // Offsets are qpdf's own only in a file read without repair; encrypted
    // objects are left to qpdf.
    if (added && !rev.needed_repair && !rev.pdf->getTrailer().hasKey("/Encrypt"))
        it->second = std::make_unique<PlainObjects>(file_, rev.end);
    return it->second.get();
}

bool Verifier::plainly_not_widget(OpenedRevision& rev, QPDFObjGen og) {
    PlainObjects* plain = plain_objects(rev);
    if (!plain)
        return false;
    auto slot = rev.xref.find(og);
    if (slot == rev.xref.end() || slot->second.type != 1 || slot->second.offset <= 0)
        return false;
    return plain->plainly_not_widget(og, static_cast<std::uint64_t>(slot->second.offset));
}

std::vector<ChainEntry> Verifier::judge_chain(X509* leaf, const std::vector<X509*>& pool, std::time_t at,
                                              const std::vector<const RevocationEvidence*>& sources,
                                              ChainOutcome& outcome, bool& revoked, bool& unknown,
                                              std::string& revocation_problem, ListTrust* by_list, const char* list_type) {
    outcome = build_chain(anchors_, leaf, pool, at);
    // A granted service of the trusted lists is the anchor of choice: it is
    // what makes a signature qualified.
    if (by_list && options_.trusted_lists && !options_.trusted_lists->empty()) {
        *by_list = trust_by_lists(*options_.trusted_lists, list_type, leaf, pool, at);
        if (by_list->granted)
            outcome = std::move(by_list->chain);
    }
    std::vector<ChainEntry> entries;
    for (std::size_t i = 0; i < outcome.path.size(); ++i) {
        X509* cert = outcome.path[i].get();
        ChainEntry e;
        e.certificate = describe_certificate(cert);
        const bool anchor = outcome.trusted && i + 1 == outcome.path.size();
        const bool self_signed = X509_check_issued(cert, cert) == X509_V_OK;
        if (anchor || self_signed) {
            e.revocation.state = RevocationState::NotNeeded;
        } else if (i + 1 < outcome.path.size()) {
            e.revocation = check_revocation(cert, outcome.path[i + 1].get(), at, sources, pool, policy_, cache_);
        } else {
            e.revocation.state = RevocationState::Unknown;
            e.revocation.detail = "its issuer is not known, so no revocation answer can be checked";
        }
        if (e.revocation.state == RevocationState::Revoked) {
            revoked = true;
            revocation_problem = e.certificate.common_name + " was revoked on " + utc_text(e.revocation.revoked_at) +
                                 (e.revocation.revocation_reason.empty() ? "" : " (" + e.revocation.revocation_reason + ")");
        } else if (e.revocation.state == RevocationState::Unknown && outcome.trusted) {
            if (!unknown)
                revocation_problem = e.certificate.common_name + ": " + e.revocation.detail;
            unknown = true;
        }
        entries.push_back(std::move(e));
    }
    openssl_clear_errors();
    return entries;
}

void Verifier::check_signature(Pending& p, SignatureResult& r, Findings& f) {
    QPDFObjectHandle value = p.found.value;
    r.sub_filter = value.getKey("/SubFilter").isName() ? value.getKey("/SubFilter").getName().substr(1) : "";
    if (!p.range) {
        f.add(p.range_problem.reason, p.range_problem.detail);
        return;
    }
    const ByteRange& br = *p.range;
    r.byte_range = br;
    const std::uint64_t end = br[2] + br[3];
    if (end == file_.size())
        r.coverage = Coverage::WholeFile;
    else if (ends_.boundaries.count(end))
        r.coverage = Coverage::Revision;
    else
        r.coverage = Coverage::Nonstandard;
    r.revision = 1 + static_cast<int>(std::count_if(revision_ends_.begin(), revision_ends_.end(),
                                                    [&](std::uint64_t e) { return e < end; }));
    if (r.coverage == Coverage::Nonstandard) {
        f.add(Reason::CoverageNonstandard, "the signed range ends at byte " + std::to_string(end) +
                                               ", which is neither the end of the file nor of a revision");
        return;
    }
    OpenedRevision* signed_rev = revision_at(end);
    if (!signed_rev) {
        f.add(Reason::RevisionUnreadable, "the signed revision does not open: " + unopenable_[end]);
        return;
    }

    QPDFObjectHandle contents = value.getKey("/Contents");
    if (!contents.isString()) {
        f.add(Reason::ContentsMalformed, "the signature has no /Contents string");
        return;
    }
    const std::string der = read_gap(file_, br, contents.getParsedOffset(), p.range_problem);
    if (p.range_problem) {
        // A range that does not frame this dictionary's own /Contents
        // describes some other signature's bytes, not this one's.
        if (p.range_problem.reason == Reason::GapNotContents)
            r.coverage = Coverage::Nonstandard;
        f.add(p.range_problem.reason, p.range_problem.detail);
        return;
    }
    // The dictionary: where it is written, and that it is the one the
    // signed revision holds. After the gap, whose check names the plainer
    // fault of a copied dictionary: its /Contents is not the signed gap.
    auto slot_in = [&](OpenedRevision& rev) -> std::optional<XrefSlot> {
        auto it = rev.xref.find(p.found.holder);
        return it == rev.xref.end() ? std::nullopt : std::optional<XrefSlot>(it->second);
    };
    const auto signed_slot = slot_in(*signed_rev);
    const auto final_slot = slot_in(*final_);
    if (!signed_slot) {
        f.add(Reason::SignatureDictMoved, "the signature dictionary is not part of the revision it claims to sign");
        return;
    }
    if (signed_slot->type != 1) {
        f.add(Reason::SignatureDictMoved, "the signature dictionary is stored in an object stream");
        return;
    }
    if (!final_slot || !(*final_slot == *signed_slot)) {
        f.add(Reason::SignatureDictMoved, "the signature dictionary was replaced after signing");
        return;
    }
    r.structure_ok = true;

    // Integrity and the signer.
    X509* signer = nullptr;
    std::vector<X509*> pool;
    CmsFacts cms;
    std::optional<TokenFacts> own_token;
    if (r.kind == SignatureKind::DocumentTimestamp) {
        if (r.sub_filter != "ETSI.RFC3161") {
            f.add(Reason::SubFilterUnknown, "a document time stamp with /SubFilter " + r.sub_filter);
            return;
        }
        own_token = check_token(der, nullptr, &file_, &br, &digests_);
        r.digest_ok = own_token->imprint_ok;
        r.signature_ok = own_token->signature_ok;
        r.digest_algorithm = "";
        if (!own_token->readable || !own_token->signature_ok || !own_token->imprint_ok) {
            f.add(own_token->imprint_ok || !own_token->readable ? Reason::SignatureInvalid : Reason::DigestMismatch,
                  own_token->problem);
            if (!own_token->authority)
                return;
        }
        signer = own_token->authority.get();
        for (auto& c : own_token->certificates)
            pool.push_back(c.get());
        r.timestamp.present = true;
        r.timestamp.time = own_token->gen_time;
        r.timestamp.valid = own_token->signature_ok && own_token->imprint_ok;
        r.timestamp.authority = certificate_display_name(signer);
    } else {
        if (r.sub_filter != "adbe.pkcs7.detached" && r.sub_filter != "adbe.pkcs7.sha1" &&
            r.sub_filter != "ETSI.CAdES.detached") {
            f.add(Reason::SubFilterUnknown, "the signature's /SubFilter " +
                                                (r.sub_filter.empty() ? std::string("is missing") : r.sub_filter + " is not supported"));
            return;
        }
        cms = check_cms(file_, br, der, r.sub_filter, &digests_);
        r.digest_ok = cms.digest_ok;
        r.signature_ok = cms.signature_ok;
        r.digest_algorithm = cms.digest_algorithm;
        r.signature_algorithm = cms.signature_algorithm;
        if (cms.reason != Reason::Ok)
            f.add(cms.reason, cms.problem);
        if (!cms.signer)
            return;
        signer = cms.signer.get();
        for (auto& c : cms.certificates)
            pool.push_back(c.get());
        if (cms.weak)
            f.add(Reason::WeakAlgorithm, "the signature uses " + cms.digest_algorithm + " / " + cms.signature_algorithm);
        if (cms.signing_time && !r.claimed_time)
            r.claimed_time = cms.signing_time;
        if (cms.timestamp) {
            own_token = std::move(cms.timestamp);
            r.timestamp.present = true;
            r.timestamp.time = own_token->gen_time;
            r.timestamp.valid = own_token->signature_ok && own_token->imprint_ok;
            r.timestamp.authority = own_token->authority ? certificate_display_name(own_token->authority.get()) : "";
            if (!r.timestamp.valid)
                f.add(Reason::TimestampInvalid, own_token->problem);
        }
        if (!key_usage_allows_signing(signer))
            f.add(Reason::KeyUsage, "the signer's certificate does not allow signing (key usage)");
    }
    r.signer = describe_certificate(signer);
    for (auto& c : dss_.certificates)
        pool.push_back(c.get());

    // The reference time: a valid time stamp's, else now.
    r.reference_time = now_;
    if (r.timestamp.present && r.timestamp.valid) {
        r.reference_time = r.timestamp.time;
        r.reference_time_from_timestamp = true;
    }

    RevocationEvidence cms_evidence;
    cms_evidence.source = "CMS";
    for (auto& c : cms.crls)
        cms_evidence.crls.emplace_back(X509_CRL_dup(c.get()));
    cms_evidence.ocsp_responses = cms.ocsp_responses;
    const std::vector<const RevocationEvidence*> sources = {&dss_.evidence, &cms_evidence};

    // The time stamp's authority, at the time it states.
    if (r.timestamp.present && own_token && own_token->authority) {
        std::vector<X509*> tsa_pool;
        for (auto& c : own_token->certificates)
            tsa_pool.push_back(c.get());
        for (auto& c : dss_.certificates)
            tsa_pool.push_back(c.get());
        ChainOutcome tsa_chain;
        bool revoked = false, unknown = false;
        std::string problem;
        ListTrust tsa_list;
        r.timestamp.chain = judge_chain(own_token->authority.get(), tsa_pool, own_token->gen_time, sources, tsa_chain,
                                        revoked, unknown, problem, &tsa_list, trusted_lists::SERVICE_TYPE_QTST);
        r.timestamp.trusted = tsa_chain.trusted && !tsa_chain.broken;
        r.timestamp.qualified = tsa_list.granted;
        r.timestamp.trusted_list = tsa_list.trusted_list;
        r.timestamp.anchor_source = tsa_chain.anchor_source;
        if (r.kind != SignatureKind::DocumentTimestamp) {
            if (revoked || tsa_chain.broken || tsa_chain.not_yet_valid)
                f.add(Reason::TimestampInvalid, "the time stamp's authority: " + (revoked ? problem : tsa_chain.problem));
            else if (!r.timestamp.trusted || tsa_chain.expired || unknown)
                f.add(Reason::TimestampUntrusted, "the time stamp's authority: " +
                                                      (!tsa_chain.problem.empty() ? tsa_chain.problem : problem));
            if (!r.timestamp.trusted)
                r.timestamp.problem = tsa_chain.problem;
        }
        if (r.timestamp.problem.empty() && !r.timestamp.valid)
            r.timestamp.problem = own_token->problem;
    }

    // The signer's chain at the reference time.
    ChainOutcome chain;
    bool revoked = false, unknown = false;
    std::string revocation_problem;
    ListTrust by_list;
    const bool doc_ts = r.kind == SignatureKind::DocumentTimestamp;
    r.chain = judge_chain(signer, pool, r.reference_time, sources, chain, revoked, unknown, revocation_problem, &by_list,
                          doc_ts ? trusted_lists::SERVICE_TYPE_QTST : trusted_lists::SERVICE_TYPE_CA_QC);
    r.trusted = chain.trusted && !chain.broken;
    r.anchor_source = chain.anchor_source;
    r.chain_problem = chain.problem;
    r.trusted_list = by_list.trusted_list;
    r.trusted_list_problem = by_list.problem;
    if (by_list.granted && doc_ts) {
        r.timestamp.qualified = true;
        r.timestamp.trusted_list = by_list.trusted_list;
    } else if (by_list.granted) {
        r.badge = trusted_lists::judge_badge(trusted_lists::certificate_facts(signer), *by_list.period);
    }
    if (chain.broken)
        f.add(Reason::ChainInvalid, chain.problem);
    if (revoked)
        f.add(Reason::Revoked, revocation_problem);
    if (chain.not_yet_valid)
        f.add(Reason::NotYetValid, "the signer's certificate was not yet valid at " + utc_text(r.reference_time));
    if (!chain.trusted && !chain.broken)
        f.add(Reason::NoTrustAnchor, "the chain ends at " + r.chain.back().certificate.common_name +
                                         ", which is no trust anchor given" +
                                         (by_list.problem.empty() ? std::string() : "; " + by_list.problem));
    if (chain.expired)
        f.add(Reason::ExpiredNoTimestamp, chain.problem);
    if (unknown)
        f.add(Reason::RevocationUnknown, revocation_problem);
}

DocumentResult Verifier::run() {
    DocumentResult doc;
    doc.file = file_.path().string();
    const std::string head = file_.read_string(0, 1024);
    if (head.find("%PDF-") == std::string::npos) {
        doc.error = "The file is not a PDF document";
        return doc;
    }
    ends_ = find_revision_ends(file_);
    OpenedRevision final_rev;
    try {
        final_rev = open_revision(file_, file_.size(), true);
    } catch (const std::exception& e) {
        doc.error = std::string(e.what()).rfind("The document", 0) == 0 ? e.what()
                                                                         : std::string("The PDF cannot be read: ") + e.what();
        return doc;
    }
    final_ = &final_rev;
    doc.repaired = final_rev.needed_repair;
    for (std::uint64_t e : ends_.ends)
        if (e < file_.size() && revision_at(e))
            revision_ends_.push_back(e);
    revision_ends_.push_back(file_.size());
    doc.revision_count = static_cast<int>(revision_ends_.size());
    dss_ = read_dss(*final_->pdf);

    // The signatures of the last revision, in the order they were made.
    std::vector<Pending> pending;
    ScanHints final_scan;
    final_scan.not_widgets = &final_not_widgets_;
    final_scan.known_not_widget = [&](QPDFObjGen og) {
        if (!plainly_not_widget(*final_, og))
            return false;
        final_not_widgets_.insert(og);
        return true;
    };
    for (auto& found : find_signatures(*final_->pdf, pages_of(*final_), final_scan)) {
        Pending p;
        p.found = found;
        QPDFObjectHandle range = found.value.getKey("/ByteRange");
        std::vector<long long> values;
        bool integers = range.isArray();
        if (integers)
            for (auto& v : range.aitems()) {
                if (!v.isInteger())
                    integers = false;
                else
                    values.push_back(v.getIntValue());
            }
        if (!range.isArray())
            p.range_problem = {Reason::ByteRangeMalformed, "the signature has no /ByteRange"};
        else
            p.range = byte_range_from(values, integers, file_.size(), p.range_problem);
        pending.push_back(std::move(p));
    }
    std::stable_sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
        const std::uint64_t ea = a.range ? (*a.range)[2] + (*a.range)[3] : UINT64_MAX;
        const std::uint64_t eb = b.range ? (*b.range)[2] + (*b.range)[3] : UINT64_MAX;
        return ea < eb;
    });

    // Certifications in force, by the revision they signed.
    for (auto& p : pending)
        if (p.range)
            if (int P = docmdp_of(p.found.value, *final_->pdf))
                certifications_.emplace_back((*p.range)[2] + (*p.range)[3], P);

    for (auto& p : pending) {
        SignatureResult r;
        Findings f;
        r.field_name = p.found.name;
        r.page = p.found.page;
        r.rect = p.found.rect;
        r.visible = p.found.visible;
        r.revision_count = doc.revision_count;
        QPDFObjectHandle v = p.found.value;
        r.signer_name_claimed = text_of(v.getKey("/Name"));
        r.reason_claimed = text_of(v.getKey("/Reason"));
        r.location_claimed = text_of(v.getKey("/Location"));
        if (v.getKey("/M").isString())
            r.claimed_time = pdf_date(v.getKey("/M").getUTF8Value());
        const bool doc_ts = v.getKey("/Type").isNameAndEquals("/DocTimeStamp") ||
                            v.getKey("/SubFilter").isNameAndEquals("/ETSI.RFC3161");
        r.docmdp_permissions = doc_ts ? 0 : docmdp_of(v, *final_->pdf);
        r.kind = doc_ts ? SignatureKind::DocumentTimestamp
                 : r.docmdp_permissions ? SignatureKind::Certification
                                        : SignatureKind::Approval;
        try {
            check_signature(p, r, f);
        } catch (const std::exception& e) {
            f.add(Reason::RevisionUnreadable, std::string("the signature could not be read: ") + e.what());
        }

        // What came after it, revision by revision.
        if (p.range && r.structure_ok) {
            const std::uint64_t end = (*p.range)[2] + (*p.range)[3];
            ChangeReport& ch = r.changes;
            ch.allowed = r.kind == SignatureKind::Certification ? allowed_by(r.docmdp_permissions) : ChangeLevel::Annotations;
            for (const auto& [cert_end, P] : certifications_)
                if (cert_end <= end) {
                    ch.allowed = std::min(ch.allowed, allowed_by(P));
                    ch.docmdp_permissions = ch.docmdp_permissions ? std::min(ch.docmdp_permissions, P) : P;
                }
            const auto locks = locks_of(v, final_->pdf->getObject(p.found.field));
            for (const auto& l : locks) {
                if (l.action == "/All")
                    ch.locked_fields = {"*"};
                else if (ch.locked_fields != std::vector<std::string>{"*"})
                    ch.locked_fields.insert(ch.locked_fields.end(), l.fields.begin(), l.fields.end());
                ch.lock_excludes = l.action == "/Exclude";
            }
            OpenedRevision* signed_rev = revision_at(end);
            bool visible_added = false;
            std::set<std::string> touched;
            for (std::uint64_t later_end : revision_ends_) {
                if (later_end <= end || !signed_rev)
                    continue;
                OpenedRevision* later = revision_at(later_end);
                if (!later)
                    continue;
                try {
                    RevisionDiff d = compare_revisions(*signed_rev, pages_of(*signed_rev), *later);
                    ch.level = std::max(ch.level, d.level);
                    for (auto& c : d.changes) {
                        std::string line = change_english(c);
                        if (std::find(ch.changes.begin(), ch.changes.end(), line) == ch.changes.end()) {
                            ch.changes.push_back(std::move(line));
                            ch.items.push_back(c);
                        }
                    }
                    touched.insert(d.fields_changed.begin(), d.fields_changed.end());
                    visible_added = visible_added || d.visible_signature_field_added;
                } catch (const std::exception& e) {
                    ch.level = ChangeLevel::Disallowed;
                    Change c;
                    c.code = ChangeCode::RevisionNotCompared;
                    c.level = ChangeLevel::Disallowed;
                    c.error = e.what();
                    ch.changes.push_back(change_english(c));
                    ch.items.push_back(c);
                }
            }
            std::string locked_name;
            for (const auto& name : touched)
                if (name != r.field_name && locked(locks, name))
                    locked_name = name;
            ch.permitted = ch.level <= ch.allowed && locked_name.empty();
            // The detail names the first change that decides, not merely
            // the first one listed.
            auto first_above = [&](ChangeLevel limit) {
                for (const auto& c : ch.items)
                    if (c.level > limit)
                        return c;
                return ch.items.front();
            };
            if (ch.level == ChangeLevel::Disallowed) {
                const Change c = first_above(ChangeLevel::Annotations);
                f.add(Reason::ChangeDisallowed, "changed after signing: " + change_english(c), c);
            } else if (ch.level > ch.allowed) {
                const Change c = first_above(ch.allowed);
                f.add(Reason::ChangeNotPermitted, "the certification (P=" + std::to_string(ch.docmdp_permissions) +
                                                      ") does not permit: " + change_english(c), c);
            }
            if (!locked_name.empty()) {
                Change c;
                c.code = ChangeCode::LockedFieldChanged;
                c.level = ch.level;
                c.field = locked_name;
                f.add(Reason::LockedFieldChanged, change_english(c), c);
            }
            // Strict: a visible signature field after a certification can
            // draw over what was certified.
            if (r.kind == SignatureKind::Certification && visible_added) {
                ch.permitted = false;
                Change c;
                c.code = ChangeCode::VisibleFieldAfterCertification;
                c.level = ChangeLevel::Forms;
                f.add(Reason::VisibleFieldAfterCertification, change_english(c), c);
            }
        }
        if (doc.repaired)
            f.add(Reason::FileRepaired, "the file opens only with repairs to its cross-reference data");
        conclude(r, f);
        doc.signatures.push_back(std::move(r));
    }

    // PAdES levels: a later valid document time stamp makes a signature
    // B-T; one over a revision that carries the DSS, B-LTA.
    for (auto& r : doc.signatures) {
        if (r.kind == SignatureKind::DocumentTimestamp || r.sub_filter != "ETSI.CAdES.detached" || !r.structure_ok ||
            !r.digest_ok || !r.signature_ok)
            continue;
        if (std::find(r.findings.begin(), r.findings.end(), Reason::SignedAttributesInvalid) != r.findings.end())
            continue;
        r.level = PadesLevel::BB;
        const std::uint64_t end = r.byte_range[2] + r.byte_range[3];
        bool later_ts = false, archived = false;
        for (auto& other : doc.signatures) {
            if (other.kind != SignatureKind::DocumentTimestamp || !other.timestamp.valid)
                continue;
            const std::uint64_t other_end = other.byte_range[2] + other.byte_range[3];
            if (other_end <= end)
                continue;
            later_ts = true;
            if (OpenedRevision* rev = revision_at(other_end); rev && rev->pdf->getRoot().getKey("/DSS").isDictionary())
                archived = true;
        }
        if (!(r.timestamp.present && r.timestamp.valid) && !later_ts)
            continue;
        r.level = PadesLevel::BT;
        auto from_dss = [](const std::vector<ChainEntry>& chain) {
            for (const auto& e : chain)
                if (e.revocation.state != RevocationState::NotNeeded && e.revocation.state != RevocationState::NotCheckable &&
                    e.revocation.source != "DSS")
                    return false;
            return true;
        };
        if (!dss_.certificates.empty() && from_dss(r.chain) && from_dss(r.timestamp.chain)) {
            r.level = PadesLevel::BLT;
            if (archived)
                r.level = PadesLevel::BLTA;
        }
    }

    // Signatures an earlier revision had and the last one lacks.
    std::set<QPDFObjGen> present;
    for (auto& p : pending)
        present.insert(p.found.holder);
    std::set<QPDFObjGen> reported;
    for (std::uint64_t e : revision_ends_) {
        if (e == file_.size())
            continue;
        OpenedRevision* rev = revision_at(e);
        if (!rev)
            continue;
        std::vector<FoundSignature> earlier;
        try {
            // An annotation the last revision read as no widget, defined
            // at the same place here, is the same object: not read again.
            ScanHints hints;
            hints.known_not_widget = [&](QPDFObjGen og) {
                if (final_not_widgets_.count(og)) {
                    auto here = rev->xref.find(og);
                    auto there = final_->xref.find(og);
                    if (here != rev->xref.end() && there != final_->xref.end() && here->second.type == 1 &&
                        here->second == there->second)
                        return true;
                }
                return plainly_not_widget(*rev, og);
            };
            earlier = find_signatures(*rev->pdf, pages_of(*rev), hints);
        } catch (const std::exception&) {
            continue;
        }
        for (auto& s : earlier) {
            if (present.count(s.holder) || !reported.insert(s.holder).second)
                continue;
            SignatureResult r;
            r.removed = true;
            r.field_name = s.name;
            r.page = s.page;
            r.rect = s.rect;
            r.visible = s.visible;
            r.revision_count = doc.revision_count;
            r.sub_filter = s.value.getKey("/SubFilter").isName() ? s.value.getKey("/SubFilter").getName().substr(1) : "";
            r.signer_name_claimed = text_of(s.value.getKey("/Name"));
            r.revision = 1 + static_cast<int>(std::count_if(revision_ends_.begin(), revision_ends_.end(),
                                                            [&](std::uint64_t x) { return x < e; }));
            Findings f;
            f.add(Reason::SignatureRemoved, "a signature of revision " + std::to_string(r.revision) +
                                                " is no longer in the document");
            conclude(r, f);
            doc.signatures.push_back(std::move(r));
        }
    }

    doc.readable = true;
    doc.verdict = Verdict::Valid;
    for (const auto& s : doc.signatures)
        doc.verdict = worse(doc.verdict, s.verdict);
    return doc;
}

} // namespace

DocumentResult verify_document(const InputFile& file, const VerifyOptions& options) {
    ensure_openssl_providers();
    const TrustAnchors anchors(options.trust_files, options.system_trust);
    DocumentResult doc;
    try {
        Verifier v(file, options, anchors);
        doc = v.run();
    } catch (const std::exception& e) {
        doc = DocumentResult();
        doc.file = file.path().string();
        doc.error = std::string("The PDF cannot be read: ") + e.what();
    }
    if (options.trusted_lists)
        doc.trusted_lists = options.trusted_lists->lists().reports;
    return doc;
}

DocumentResult verify_document(const std::filesystem::path& path, const VerifyOptions& options) {
    std::unique_ptr<InputFile> file;
    try {
        file = std::make_unique<InputFile>(path);
    } catch (const std::exception& e) {
        // The trust files are still checked: a wrong --trust is the
        // caller's mistake whatever the document.
        const TrustAnchors anchors(options.trust_files, false);
        DocumentResult doc;
        doc.file = path.string();
        doc.error = e.what();
        if (options.trusted_lists)
            doc.trusted_lists = options.trusted_lists->lists().reports;
        return doc;
    }
    return verify_document(*file, options);
}

} // namespace pdfsign::verify
