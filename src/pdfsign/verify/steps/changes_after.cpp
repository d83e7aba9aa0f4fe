// Each later revision is compared with the signed one; what the
// certification in force permits and what the signature locked decide
// whether the changes found are allowed.
#include "pdfsign/verify/steps/certification.h"
#include "pdfsign/verify/steps/verifier_state.h"

#include "pdfsign/verify/changes.h"

#include <algorithm>

namespace pdfsign::verify::detail {

void Verifier::judge_changes(const Pending& p, SignatureResult& r, Findings& f) {
    const std::uint64_t end = (*p.range)[2] + (*p.range)[3];
    ChangeReport& ch = r.changes;
    ch.allowed = r.kind == SignatureKind::Certification ? allowed_by(r.docmdp_permissions) : ChangeLevel::Annotations;
    for (const auto& [cert_end, P] : certifications_)
        if (cert_end <= end) {
            ch.allowed = std::min(ch.allowed, allowed_by(P));
            ch.docmdp_permissions = ch.docmdp_permissions ? std::min(ch.docmdp_permissions, P) : P;
        }
    const auto locks = locks_of(p.found.value, final_->pdf->getObject(p.found.field));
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
    // A visible signature field after a certification can draw over what
    // was certified: only one signed in its own revision, with appearances
    // of its own over no earlier annotation, is the signing that P=2 and
    // P=3 permit (its change line says it was added); P=1 refuses it by
    // level already.
    if (r.kind == SignatureKind::Certification && visible_added) {
        ch.permitted = false;
        Change c;
        c.code = ChangeCode::VisibleFieldAfterCertification;
        c.level = ChangeLevel::Forms;
        f.add(Reason::VisibleFieldAfterCertification, change_english(c), c);
    }
}

} // namespace pdfsign::verify::detail
