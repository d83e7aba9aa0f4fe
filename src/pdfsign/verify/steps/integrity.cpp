// Integrity first: a signature whose bytes, dictionary or CMS do not hold
// is judged no further, and the step says which of them failed.
#include "pdfsign/verify/steps/verifier_state.h"

#include "pdfsign/verify/cms/nonstandard_subfilter.h"

#include <algorithm>

namespace pdfsign::verify::detail {

// Checks run in this order: the byte range, coverage, the gap, where the dictionary is stored,
// then the CMS or time-stamp token. Each failure adds its finding and returns false. True means
// content.signer and content.pool are filled in.
bool Verifier::check_integrity(Pending& p, SignatureResult& r, Findings& f, SignedContent& content) {
    QPDFObjectHandle value = p.found.value;
    // Drops the leading '/' of the name; the value is "" without /SubFilter.
    r.sub_filter = value.getKey("/SubFilter").isName() ? value.getKey("/SubFilter").getName().substr(1) : "";
    if (!p.range) {
        f.add(p.range_problem.reason, p.range_problem.detail);
        return false;
    }
    const ByteRange& br = *p.range;
    r.byte_range = br;
    // Example: a ByteRange of [0 1000 3000 500] ends at byte 3500.
    const std::uint64_t end = br[2] + br[3];
    if (end == file_.size())
        r.coverage = Coverage::WholeFile;
    else if (ends_.boundaries.count(end))
        r.coverage = Coverage::Revision;
    else
        r.coverage = Coverage::Nonstandard;
    // Example: with revision ends {3500, 8000}, an end of 3500 is revision 1 and 8000 is revision
    // 2.
    r.revision = 1 + static_cast<int>(std::count_if(revision_ends_.begin(), revision_ends_.end(),
                                                    [&](std::uint64_t e) { return e < end; }));
    if (r.coverage == Coverage::Nonstandard) {
        f.add(Reason::CoverageNonstandard, "the signed range ends at byte " + std::to_string(end) +
                                               ", which is neither the end of the file nor of a revision");
        return false;
    }
    OpenedRevision* signed_rev = revision_at(end);
    if (!signed_rev) {
        f.add(Reason::RevisionUnreadable, "the signed revision does not open: " + unopenable_[end]);
        return false;
    }

    QPDFObjectHandle contents = value.getKey("/Contents");
    if (!contents.isString()) {
        f.add(Reason::ContentsMalformed, "the signature has no /Contents string");
        return false;
    }
    // read_gap reports failure through p.range_problem, which is tested next.
    const std::string der = read_gap(file_, br, contents.getParsedOffset(), p.range_problem);
    if (p.range_problem) {
        // A range that does not frame this dictionary's own /Contents
        // describes some other signature's bytes, not this one's.
        if (p.range_problem.reason == Reason::GapNotContents)
            r.coverage = Coverage::Nonstandard;
        f.add(p.range_problem.reason, p.range_problem.detail);
        return false;
    }
    // The dictionary: where it is written, and that it is the one the
    // signed revision holds. After the gap, whose check names the plainer
    // fault of a copied dictionary: its /Contents is not the signed gap.
    auto slot_in = [&](OpenedRevision& rev) -> std::optional<XrefSlot> {
        // The holder object is looked up in each revision's own cross-reference table.
        auto it = rev.xref.find(p.found.holder);
        return it == rev.xref.end() ? std::nullopt : std::optional<XrefSlot>(it->second);
    };
    const auto signed_slot = slot_in(*signed_rev);
    const auto final_slot = slot_in(*final_);
    if (!signed_slot) {
        f.add(Reason::SignatureDictMoved, "the signature dictionary is not part of the revision it claims to sign");
        return false;
    }
    // Any slot type other than 1 is refused with the object-stream message.
    if (signed_slot->type != 1) {
        f.add(Reason::SignatureDictMoved, "the signature dictionary is stored in an object stream");
        return false;
    }
    // The final revision must store the holder in exactly the same slot, so a redefinition after
    // signing fails here.
    if (!final_slot || !(*final_slot == *signed_slot)) {
        f.add(Reason::SignatureDictMoved, "the signature dictionary was replaced after signing");
        return false;
    }
    // Set only after every structural check above has passed.
    r.structure_ok = true;

    // Integrity and the signer.
    X509*& signer = content.signer;
    std::vector<X509*>& pool = content.pool;
    CmsFacts& cms = content.cms;
    std::optional<TokenFacts>& own_token = content.own_token;
    if (r.kind == SignatureKind::DocumentTimestamp) {
        if (r.sub_filter != "ETSI.RFC3161") {
            f.add(Reason::SubFilterUnknown, "format not supported: a document time stamp with /SubFilter " + r.sub_filter);
            return false;
        }
        own_token = check_token(der, nullptr, &file_, &br, &digests_);
        r.digest_ok = own_token->imprint_ok;
        r.signature_ok = own_token->signature_ok;
        r.digest_algorithm = "";
        if (!own_token->readable || !own_token->signature_ok || !own_token->imprint_ok) {
            // A token that reads but whose imprint fails gives DigestMismatch. An unreadable
            // token, or one with a good imprint but a bad signature, gives SignatureInvalid.
            f.add(own_token->imprint_ok || !own_token->readable ? Reason::SignatureInvalid : Reason::DigestMismatch,
                  own_token->problem);
            // A failed token that still names an authority goes on, so its chain is judged too.
            if (!own_token->authority)
                return false;
        }
        // `signer` borrows from own_token, so own_token must stay in place while signer is in use.
        signer = own_token->authority.get();
        for (auto& c : own_token->certificates)
            pool.push_back(c.get());
        r.timestamp.present = true;
        r.timestamp.time = own_token->gen_time;
        r.timestamp.valid = own_token->signature_ok && own_token->imprint_ok;
        r.timestamp.authority = certificate_display_name(signer);
    } else {
        // The three standard names go straight to check_cms. Any other name passes only if the
        // bytes read as a detached CMS, and then with a finding.
        if (r.sub_filter != "adbe.pkcs7.detached" && r.sub_filter != "adbe.pkcs7.sha1" &&
            r.sub_filter != "ETSI.CAdES.detached") {
            // Some signers name a /SubFilter of their own over a plain
            // detached CMS; what it holds decides, not its name.
            const std::string named = r.sub_filter.empty() ? std::string("no /SubFilter") : "/SubFilter " + r.sub_filter;
            if (!cms::reads_as_detached_cms(der)) {
                f.add(Reason::SubFilterUnknown,
                      "format not supported: " + named + ", and /Contents is no detached CMS signature with one signer");
                return false;
            }
            f.add(Reason::SubFilterNonstandard, "non-standard SubFilter: " + named + ", read as a detached CMS signature");
        }
        cms = check_cms(file_, br, der, r.sub_filter, &digests_);
        // The CMS notes are added before its main reason.
        for (const auto& [reason, note] : cms.notes)
            f.add(reason, note);
        r.digest_ok = cms.digest_ok;
        r.signature_ok = cms.signature_ok;
        r.digest_algorithm = cms.digest_algorithm;
        r.signature_algorithm = cms.signature_algorithm;
        if (cms.reason != Reason::Ok)
            f.add(cms.reason, cms.problem);
        // Without a signer certificate there is no chain to judge.
        if (!cms.signer)
            return false;
        signer = cms.signer.get();
        for (auto& c : cms.certificates)
            pool.push_back(c.get());
        if (cms.weak)
            f.add(Reason::WeakAlgorithm, "the signature uses " + cms.digest_algorithm + " / " + cms.signature_algorithm);
        // Fills claimed_time only when it is still empty.
        if (cms.signing_time && !r.claimed_time)
            r.claimed_time = cms.signing_time;
        if (cms.timestamp) {
            // Moved out, so later steps read the token through content.own_token.
            own_token = std::move(cms.timestamp);
            r.timestamp.present = true;
            r.timestamp.time = own_token->gen_time;
            r.timestamp.valid = own_token->signature_ok && own_token->imprint_ok;
            // A token without an authority certificate gives an empty name.
            r.timestamp.authority = own_token->authority ? certificate_display_name(own_token->authority.get()) : "";
            if (!r.timestamp.valid)
                f.add(Reason::TimestampInvalid, own_token->problem);
        }
        // A key usage that forbids signing is recorded but does not stop the checks.
        if (!key_usage_allows_signing(signer))
            f.add(Reason::KeyUsage, "the signer's certificate does not allow signing (key usage)");
    }
    return true;
}

} // namespace pdfsign::verify::detail
