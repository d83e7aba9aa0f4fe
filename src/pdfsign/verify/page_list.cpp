// Reusing a page list is sound only where qpdf would list the same pages:
// its getAllPages() decides leaf or node by /Kids and mends what is odd
// (a page listed twice becomes a copy, a wrong /Type is overwritten), so a
// list is offered for reuse only when the tree needed none of that, and the
// walk here confirms it found the very leaves qpdf listed, in order.
#include "pdfsign/verify/page_list.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <set>

namespace pdfsign::verify {

namespace {

constexpr int MAX_DEPTH = 256;

PageEntry entry_of(QPDFObjectHandle page) {
    PageEntry e;
    e.page = page.getObjGen();
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (annots.isIndirect())
        e.annots_array = annots.getObjGen();
    if (annots.isArray())
        for (auto& a : annots.aitems()) {
            if (a.isIndirect())
                e.annots.push_back(a.getObjGen());
            else
                e.direct_annots = true;
        }
    return e;
}

struct NodeWalk {
    const PageList& list;
    std::set<QPDFObjGen> nodes_seen;
    std::vector<QPDFObjGen> nodes;
    std::size_t leaves = 0;
    bool plain = true;

    void walk(QPDFObjectHandle node, int depth) {
        if (!plain)
            return;
        if (depth > MAX_DEPTH || !node.isIndirect() || !nodes_seen.insert(node.getObjGen()).second ||
            !node.isDictionaryOfType("/Pages") || !node.getKey("/Kids").isArray()) {
            plain = false;
            return;
        }
        nodes.push_back(node.getObjGen());
        for (auto& kid : node.getKey("/Kids").aitems()) {
            if (!plain)
                return;
            if (kid.hasKey("/Kids")) {
                walk(kid, depth + 1);
            } else {
                if (leaves >= list.pages.size() || !kid.isIndirect() || list.pages[leaves].page != kid.getObjGen())
                    plain = false;
                ++leaves;
            }
        }
    }
};

} // namespace

PageList read_page_list(OpenedRevision& rev) {
    QPDF& pdf = *rev.pdf;
    PageList list;
    const std::vector<QPDFObjectHandle>& all = pdf.getAllPages();
    list.pages.reserve(all.size());
    bool plain = !rev.needed_repair;
    std::set<QPDFObjGen> seen;
    for (QPDFObjectHandle page : all) {
        list.pages.push_back(entry_of(page));
        // A copy qpdf made for a page listed twice is in no cross-reference
        // table; a page that is a node, or not of /Type /Page, was mended.
        const QPDFObjGen og = page.getObjGen();
        if (!page.isIndirect() || !rev.xref.count(og) || !seen.insert(og).second ||
            !page.isDictionaryOfType("/Page") || page.hasKey("/Kids"))
            plain = false;
    }
    QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
    list.root = root.getObjGen();
    if (plain) {
        NodeWalk w{list, {}, {}, 0, true};
        w.walk(root, 0);
        plain = w.plain && w.leaves == list.pages.size();
        list.nodes = std::move(w.nodes);
    }
    list.reusable = plain;
    return list;
}

std::optional<PageList> page_list_like(const PageList& known, const OpenedRevision& known_rev, OpenedRevision& rev) {
    if (!known.reusable || rev.needed_repair)
        return std::nullopt;
    QPDFObjectHandle root = rev.pdf->getRoot().getKey("/Pages");
    if (!root.isIndirect() || root.getObjGen() != known.root)
        return std::nullopt;
    for (const QPDFObjGen& node : known.nodes)
        if (!same_definition(known_rev, rev, node))
            return std::nullopt;
    // The nodes are the same objects, so they list the same kids; what a
    // kid is can differ only where its own definition does.
    PageList list;
    list.root = known.root;
    list.nodes = known.nodes;
    list.reusable = true;
    list.pages.reserve(known.pages.size());
    for (const PageEntry& e : known.pages) {
        const bool same_page = same_definition(known_rev, rev, e.page);
        if (same_page && (e.annots_array == QPDFObjGen() || same_definition(known_rev, rev, e.annots_array))) {
            list.pages.push_back(e);
            continue;
        }
        QPDFObjectHandle page = rev.pdf->getObject(e.page);
        if (!page.isDictionaryOfType("/Page") || page.hasKey("/Kids"))
            return std::nullopt;
        list.pages.push_back(entry_of(page));
    }
    return list;
}

} // namespace pdfsign::verify
