// The pages of one revision by object number, so that another revision of
// the same file whose page tree is written alike reuses them instead of
// reading thousands of pages again.
#pragma once

#include "pdfsign/verify/plain_objects.h"
#include "pdfsign/verify/revisions.h"

#include <qpdf/QPDFObjGen.hh>

#include <optional>
#include <vector>

namespace pdfsign::verify {

struct PageEntry {
    QPDFObjGen page;
    QPDFObjGen annots_array;        ///< its /Annots when that is a reference; else none
    std::vector<QPDFObjGen> annots; ///< the references /Annots lists, in order
    bool direct_annots = false;     ///< /Annots also holds annotations written in place
};

struct PageList {
    std::vector<PageEntry> pages; ///< in page order, as qpdf's getAllPages() lists them
    std::vector<QPDFObjGen> nodes; ///< the inner nodes of the tree
    QPDFObjGen root;               ///< the catalog's /Pages
    /// The tree is one qpdf reads without mending anything (no page listed
    /// twice, no page or node of the wrong /Type, nothing written in place),
    /// in a file that opened without repair: only then may another revision
    /// reuse it.
    bool reusable = false;
};

/// The pages of `rev` as qpdf's getAllPages() lists them; throws what it
/// throws. With `plain` (over the bytes of `rev`, which must have opened
/// without repair), a tree written plainly and needing no mending is read
/// from its bytes, qpdf reading only its nodes and whatever page is not
/// plainly written; any other tree is left to getAllPages(). Must be the
/// first listing of the pages of `rev`: it judges by the warnings qpdf
/// gives while listing them.
PageList read_page_list(OpenedRevision& rev, PlainObjects* plain = nullptr);

/// The pages of `rev` told from `known`, the reusable list of `known_rev`
/// (another revision of the same file): when both revisions define the
/// catalog's /Pages and every inner node alike, the tree lists the same
/// pages; a page whose definition differs is read from `rev`, and must
/// still be a page qpdf would not mend. nullopt when that does not hold:
/// the caller then reads the list with read_page_list().
std::optional<PageList> page_list_like(const PageList& known, const OpenedRevision& known_rev, OpenedRevision& rev);

} // namespace pdfsign::verify
