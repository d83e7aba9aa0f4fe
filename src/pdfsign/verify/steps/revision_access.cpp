// Revisions are opened on first use and kept: several signatures and
// later revisions ask for the same ones.
#include "pdfsign/verify/steps/verifier_state.h"

namespace pdfsign::verify::detail {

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

} // namespace pdfsign::verify::detail
