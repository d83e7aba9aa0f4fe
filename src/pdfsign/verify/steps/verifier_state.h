// The verifier's state shared by its steps: one Verifier per document,
// each step (integrity, time stamps, chain, changes, levels) a member
// defined in a file of its own. Internal to the verifier library.
#pragma once

#include "pdfsign/crypto/cms.h"
#include "pdfsign/output/files.h"
#include "pdfsign/verify/byte_range.h"
#include "pdfsign/verify/cms_integrity.h"
#include "pdfsign/verify/discovery.h"
#include "pdfsign/verify/list_trust.h"
#include "pdfsign/verify/page_list.h"
#include "pdfsign/verify/plain_objects.h"
#include "pdfsign/verify/revisions.h"
#include "pdfsign/verify/revocation.h"
#include "pdfsign/verify/steps/proof_of_existence.h"
#include "pdfsign/verify/trust.h"
#include "pdfsign/verify/verifier.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pdfsign::verify::detail {

/// One thing found wrong with a signature; the worst decides the verdict.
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

/// Sets the verdict, reason, detail and findings of `r` from `f` (sorted,
/// worst first).
void conclude(SignatureResult& r, Findings& f);

/// The document's /DSS as read from its last revision.
struct Dss {
    std::vector<X509Ptr> certificates;
    RevocationEvidence evidence;
};
Dss read_dss(QPDF& pdf);

/// What the integrity step leaves for the later ones: the signer, the
/// certificates to build chains from, and the signature's own time stamp.
struct SignedContent {
    X509* signer = nullptr;
    std::vector<X509*> pool;
    CmsFacts cms;
    std::optional<TokenFacts> own_token;
};

/// One signature between the steps: what the first ones found, kept until
/// proof of existence is settled over the whole document.
struct Judging {
    SignatureResult r;
    Findings f;
    SignedContent content;
    RevocationEvidence cms_evidence; ///< revocation answers its CMS carries
    bool checked = false;            ///< integrity held far enough to judge its chains
    std::optional<std::size_t> stamp; ///< its own time stamp among the document's stamps
};

class Verifier {
  public:
    Verifier(const InputFile& file, const VerifyOptions& options, const TrustAnchors& anchors)
        : file_(file), options_(options), anchors_(anchors), now_(options.now.value_or(std::time(nullptr))) {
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

    // Revisions, opened once and kept.
    OpenedRevision* revision_at(std::uint64_t end);
    const PageList& pages_of(OpenedRevision& rev);
    PlainObjects* plain_objects(OpenedRevision& rev);
    bool plainly_not_widget(OpenedRevision& rev, QPDFObjGen og);

    // The steps, in the order they run for one signature: integrity and
    // time stamps first for every signature, then, once proof of existence
    // is settled, the signer's chain and the changes after it.
    void check_signature(Pending& p, Judging& j, std::size_t index);
    void finish_signature(Judging& j, const std::vector<StampProof>& proofs);
    /// The signed bytes, the dictionary's place and the CMS or token; false
    /// when nothing further can be judged.
    bool check_integrity(Pending& p, SignatureResult& r, Findings& f, SignedContent& content);
    /// The time stamp's authority, at the stamp's time and now; records the
    /// stamp for proof of existence.
    void judge_timestamp(Judging& j, std::size_t index, const std::vector<const RevocationEvidence*>& sources);
    /// The reference time: when the signature is proven to have existed.
    void settle_time(Judging& j, const std::vector<StampProof>& proofs);
    /// The signer's chain at the reference time.
    void judge_signer(SignatureResult& r, Findings& f, const SignedContent& content,
                      const std::vector<const RevocationEvidence*>& sources);
    std::vector<ChainEntry> judge_chain(X509* leaf, const std::vector<X509*>& pool, std::time_t at,
                                        const std::vector<const RevocationEvidence*>& sources, ChainOutcome& outcome,
                                        bool& revoked, bool& unknown, std::string& revocation_problem,
                                        ListTrust* by_list = nullptr, const char* list_type = nullptr);
    /// What came after the signature, revision by revision.
    void judge_changes(const Pending& p, SignatureResult& r, Findings& f);

    // Over the whole document, once every signature is judged.
    void assign_levels(DocumentResult& doc);
    void report_removed(DocumentResult& doc, const std::vector<Pending>& pending);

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
    std::vector<Stamp> stamps_; // every time stamp of the document, for proof of existence
    // Certifications by where their revision ends.
    std::vector<std::pair<std::uint64_t, int>> certifications_;
};

} // namespace pdfsign::verify::detail
