// Reusing a page list is sound only where qpdf would list the same pages:
// its getAllPages() decides leaf or node by /Kids and mends what is odd
// (a page listed twice becomes a copy, a wrong /Type is overwritten), so a
// list is offered for reuse only when the tree needed none of that, and the
// walk here confirms it found the very leaves qpdf listed, in order.
#include "pdfsign/verify/page_list.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <optional>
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

// The tree read from the bytes of its pages: the nodes through qpdf, each
// page from its bytes when plainly written, else through qpdf. Gives up
// (nullopt) wherever getAllPages() would mend or refuse something, so what
// it lists is what getAllPages() would.
struct PlainWalk {
    OpenedRevision& rev;
    PlainObjects& bytes;
    PageList list;
    std::set<QPDFObjGen> path;
    std::set<QPDFObjGen> leaves;
    bool ok = true;

    std::optional<std::uint64_t> offset_of(QPDFObjGen og) const {
        auto slot = rev.xref.find(og);
        if (slot == rev.xref.end() || slot->second.type != 1 || slot->second.offset <= 0)
            return std::nullopt;
        return static_cast<std::uint64_t>(slot->second.offset);
    }

    void annots_by_reference(PageEntry& e, QPDFObjGen array) {
        e.annots_array = array;
        if (auto at = offset_of(array))
            if (auto refs = bytes.reference_array(array, *at)) {
                e.annots = std::move(*refs);
                return;
            }
        QPDFObjectHandle a = rev.pdf->getObject(array);
        if (a.isArray())
            for (auto& item : a.aitems()) {
                if (item.isIndirect())
                    e.annots.push_back(item.getObjGen());
                else
                    e.direct_annots = true;
            }
    }

    void node(QPDFObjectHandle n, int depth) {
        const QPDFObjGen og = n.getObjGen();
        if (depth > MAX_DEPTH || !n.isIndirect() || !path.insert(og).second || !n.isDictionaryOfType("/Pages") ||
            !n.getKey("/Kids").isArray()) {
            ok = false;
            return;
        }
        list.nodes.push_back(og);
        for (auto& kid : n.getKey("/Kids").aitems()) {
            if (!ok)
                return;
            if (!kid.isIndirect()) {
                ok = false;
                return;
            }
            const QPDFObjGen k = kid.getObjGen();
            std::optional<PlainPageObject> plain;
            if (auto at = offset_of(k))
                plain = bytes.page_object(k, *at);
            if (plain && !plain->has_kids) {
                if (!plain->typed_page || !leaves.insert(k).second) {
                    ok = false;
                    return;
                }
                PageEntry e;
                e.page = k;
                if (plain->annots_array != QPDFObjGen()) {
                    annots_by_reference(e, plain->annots_array);
                } else {
                    e.annots = std::move(plain->annots);
                    e.direct_annots = plain->direct_annots;
                }
                list.pages.push_back(std::move(e));
            } else if (kid.hasKey("/Kids")) {
                node(kid, depth + 1);
            } else {
                if (!kid.isDictionaryOfType("/Page") || !leaves.insert(k).second) {
                    ok = false;
                    return;
                }
                list.pages.push_back(entry_of(kid));
            }
        }
        path.erase(og);
    }
};

} // namespace

PageList read_page_list(OpenedRevision& rev, PlainObjects* plain_bytes) {
    QPDF& pdf = *rev.pdf;
    if (plain_bytes && !rev.needed_repair) {
        QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
        // A root with a parent is one qpdf re-roots.
        if (root.isDictionary() && !root.hasKey("/Parent")) {
            PlainWalk w{rev, *plain_bytes, {}, {}, {}, true};
            w.node(root, 0);
            if (w.ok) {
                w.list.root = root.getObjGen();
                w.list.reusable = true;
                return std::move(w.list);
            }
        }
    }
    PageList list;
    // Anything qpdf mends while listing, it warns about.
    const std::size_t warnings = pdf.numWarnings();
    const std::vector<QPDFObjectHandle>& all = pdf.getAllPages();
    bool plain_tree = pdf.numWarnings() == warnings;
    list.pages.reserve(all.size());
    bool plain = plain_tree && !rev.needed_repair;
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
    if (root.hasKey("/Parent"))
        plain = false;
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
