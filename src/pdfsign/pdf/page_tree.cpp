// Pages found the way viewers find them: the count from the root of the page
// tree, a page by descending through the /Count of each node. A document of
// thousands of pages is thus read for the one page signed, not page by page;
// and a page's number is found from the page up, for the same reason.
#include "pdfsign/pdf/document_internals.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <set>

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

std::vector<QPDFObjectHandle> page_tree_pages(QPDF& q) {
    std::vector<QPDFObjectHandle> pages;
    std::set<QPDFObjGen> seen;
    std::function<void(QPDFObjectHandle, int)> walk = [&](QPDFObjectHandle node, int depth) {
        if (!node.isDictionary() || depth > 64)
            return;
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
            return;
        QPDFObjectHandle kids = node.getKey("/Kids");
        if (kids.isArray()) {
            for (auto& kid : kids.aitems())
                walk(kid, depth + 1);
            return;
        }
        pages.push_back(node);
    };
    walk(q.getRoot().getKey("/Pages"), 0);
    return pages;
}

std::optional<int> page_tree_index(QPDF& q, QPDFObjectHandle page) {
    if (!page.isIndirect() || !page.isDictionary() || is_node(page))
        return std::nullopt;
    QPDFObjectHandle root = q.getRoot().getKey("/Pages");
    if (!root.isIndirect())
        return std::nullopt;
    long long index = 0;
    std::set<QPDFObjGen> seen;
    QPDFObjectHandle node = page;
    while (node.getObjGen() != root.getObjGen()) {
        QPDFObjectHandle parent = node.getKey("/Parent");
        if (!is_node(parent) || !parent.isIndirect() || !seen.insert(parent.getObjGen()).second ||
            seen.size() > 64)
            return std::nullopt;
        // The node's place among its parent's kids, told by reference: the
        // kids themselves are not read.
        QPDFObjectHandle kids = parent.getKey("/Kids");
        const int n = kids.getArrayNItems();
        int at = -1;
        for (int i = 0; i < n && at < 0; ++i) {
            QPDFObjectHandle kid = kids.getArrayItem(i);
            if (kid.isIndirect() && kid.getObjGen() == node.getObjGen())
                at = i;
        }
        if (at < 0)
            return std::nullopt;
        // As many kids as pages below: the pages before are the kids before.
        // Otherwise the kids before are counted; either way the descent
        // below has the last word.
        const auto count = count_of(parent);
        if (count && *count == n) {
            index += at;
        } else {
            for (int i = 0; i < at; ++i) {
                QPDFObjectHandle kid = kids.getArrayItem(i);
                if (is_node(kid)) {
                    const auto c = count_of(kid);
                    if (!c)
                        return std::nullopt;
                    index += *c;
                } else if (kid.isDictionary()) {
                    ++index;
                }
            }
        }
        if (index > INT_MAX)
            return std::nullopt;
        node = parent;
    }
    try {
        if (page_tree_lookup(q, static_cast<int>(index)) != page.getObjGen())
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt; // the whole walk finds out what is wrong
    }
    return static_cast<int>(index);
}

} // namespace pdfsign
