// Pages found the way viewers find them: the count from the root of the page
// tree, a page by descending through the /Count of each node. A document of
// thousands of pages is thus read for the one page signed, not page by page.
#include "pdfsign/pdf/document_internals.h"

#include <algorithm>

namespace pdfsign {

namespace {

// A node's /Count when it is a usable one.
std::optional<long long> count_of(QPDFObjectHandle node) {
    QPDFObjectHandle c = node.getKey("/Count");
    if (!c.isInteger() || c.getIntValue() < 0)
        return std::nullopt;
    return c.getIntValue();
}

bool is_node(QPDFObjectHandle h) { return h.isDictionary() && h.getKey("/Kids").isArray(); }

} // namespace

int page_tree_count(QPDF& q) {
    QPDFObjectHandle pages = q.getRoot().getKey("/Pages");
    const auto count = is_node(pages) ? count_of(pages) : std::nullopt;
    if (!count || *count > 8388607)
        throw Damaged("its page tree has no usable page count");
    return static_cast<int>(*count);
}

QPDFObjGen page_tree_lookup(QPDF& q, int index) {
    QPDFObjectHandle node = q.getRoot().getKey("/Pages");
    long long left = index;
    std::set<QPDFObjGen> seen;
    for (int depth = 0; depth < 64; ++depth) {
        if (!is_node(node) || (node.isIndirect() && !seen.insert(node.getObjGen()).second))
            break;
        QPDFObjectHandle kids = node.getKey("/Kids");
        const int n = kids.getArrayNItems();
        const auto count = count_of(node);
        // As many kids as pages below: each kid holds one page, so the one
        // wanted is reached without reading its siblings.
        if (count && *count == n && left < n) {
            QPDFObjectHandle kid = kids.getArrayItem(static_cast<int>(left));
            if (!is_node(kid)) {
                if (!kid.isDictionary() || !kid.isIndirect())
                    break;
                return kid.getObjGen();
            }
            if (count_of(kid) == 1) {
                node = kid;
                left = 0;
                continue;
            }
        }
        bool descended = false;
        for (int i = 0; i < n && !descended; ++i) {
            QPDFObjectHandle kid = kids.getArrayItem(i);
            if (is_node(kid)) {
                const auto c = count_of(kid);
                if (!c)
                    throw Damaged("its page tree has a node without a page count");
                if (left < *c) {
                    node = kid;
                    descended = true;
                } else {
                    left -= *c;
                }
            } else if (kid.isDictionary()) {
                if (left == 0) {
                    if (!kid.isIndirect())
                        break;
                    return kid.getObjGen();
                }
                --left;
            }
        }
        if (!descended)
            break;
    }
    throw Damaged("its page tree does not lead to page " + std::to_string(index + 1) +
                  " of the pages it counts");
}

} // namespace pdfsign
