// Signatures an earlier revision had and the last one lacks: removing a
// signature is a change like any other, and the report names it.
#include "pdfsign/verify/steps/dictionary_text.h"
#include "pdfsign/verify/steps/verifier_state.h"

#include <algorithm>

namespace pdfsign::verify::detail {

void Verifier::report_removed(DocumentResult& doc, const std::vector<Pending>& pending) {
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
}

} // namespace pdfsign::verify::detail
