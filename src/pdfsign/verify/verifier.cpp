// The order of the checks follows what each needs: the file's revisions
// first, then per signature its bytes, its CMS, its time stamp, its
// signer's chain and revocation, and what came after it. Every finding is
// kept; the worst decides the verdict. Each step lives in steps/.
#include "pdfsign/verify/verifier.h"

#include "pdfsign/verify/steps/certification.h"
#include "pdfsign/verify/steps/dictionary_text.h"
#include "pdfsign/verify/steps/verifier_state.h"

#include <algorithm>

namespace pdfsign::verify {

namespace detail {

void Verifier::check_signature(Pending& p, Judging& j, std::size_t index) {
    SignedContent& content = j.content;
    if (!check_integrity(p, j.r, j.f, content))
        return;
    j.checked = true;
    j.r.signer = describe_certificate(content.signer);
    for (auto& c : dss_.certificates)
        content.pool.push_back(c.get());

    j.cms_evidence.source = "CMS";
    for (auto& c : content.cms.crls)
        j.cms_evidence.crls.emplace_back(X509_CRL_dup(c.get()));
    j.cms_evidence.ocsp_responses = content.cms.ocsp_responses;
    judge_timestamp(j, index, {&dss_.evidence, &j.cms_evidence});
}

void Verifier::finish_signature(Judging& j, const std::vector<StampProof>& proofs) {
    if (!j.checked)
        return;
    settle_time(j, proofs);
    judge_signer(j.r, j.f, j.content, {&dss_.evidence, &j.cms_evidence});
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

    // Integrity and time stamps of every signature first: what a time stamp
    // proves depends on the document time stamps after it.
    std::vector<Judging> judging(pending.size());
    for (std::size_t i = 0; i < pending.size(); ++i) {
        Pending& p = pending[i];
        SignatureResult& r = judging[i].r;
        r.field_name = p.found.name;
        r.page = p.found.page;
        r.rect = p.found.rect;
        r.visible = p.found.visible;
        r.revision_count = doc.revision_count;
        QPDFObjectHandle v = p.found.value;
        r.signer_name_claimed = text_of(v.getKey("/Name"));
        r.reason_claimed = text_of(v.getKey("/Reason"));
        r.location_claimed = text_of(v.getKey("/Location"));
        r.contact_claimed = text_of(v.getKey("/ContactInfo"));
        if (v.getKey("/M").isString())
            r.claimed_time = pdf_date(v.getKey("/M").getUTF8Value());
        const bool doc_ts = v.getKey("/Type").isNameAndEquals("/DocTimeStamp") ||
                            v.getKey("/SubFilter").isNameAndEquals("/ETSI.RFC3161");
        r.docmdp_permissions = doc_ts ? 0 : docmdp_of(v, *final_->pdf);
        r.kind = doc_ts ? SignatureKind::DocumentTimestamp
                 : r.docmdp_permissions ? SignatureKind::Certification
                                        : SignatureKind::Approval;
        try {
            check_signature(p, judging[i], i);
        } catch (const std::exception& e) {
            judging[i].checked = false;
            judging[i].f.add(Reason::RevisionUnreadable, std::string("the signature could not be read: ") + e.what());
        }
    }
    const std::vector<StampProof> proofs = prove_stamps(stamps_);

    for (std::size_t i = 0; i < pending.size(); ++i) {
        Pending& p = pending[i];
        SignatureResult& r = judging[i].r;
        Findings& f = judging[i].f;
        try {
            finish_signature(judging[i], proofs);
        } catch (const std::exception& e) {
            f.add(Reason::RevisionUnreadable, std::string("the signature could not be read: ") + e.what());
        }

        // What came after it, revision by revision.
        if (p.range && r.structure_ok)
            judge_changes(p, r, f);
        if (doc.repaired)
            f.add(Reason::FileRepaired, "the file opens only with repairs to its cross-reference data");
        conclude(r, f);
        doc.signatures.push_back(std::move(r));
    }

    assign_levels(doc);
    report_removed(doc, pending);

    doc.readable = true;
    doc.verdict = Verdict::Valid;
    for (const auto& s : doc.signatures)
        doc.verdict = worse(doc.verdict, s.verdict);
    return doc;
}

} // namespace detail

DocumentResult verify_document(const InputFile& file, const VerifyOptions& options) {
    ensure_openssl_providers();
    const TrustAnchors anchors(options.trust_files, options.system_trust);
    DocumentResult doc;
    try {
        detail::Verifier v(file, options, anchors);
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
        file->set_password(options.document_password);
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
