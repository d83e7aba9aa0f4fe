// A reused appearance stream or a widget over an existing field or
// comment is how a signature added after certification would cover what
// was certified (the "sneaky signature" attack): both keep the rule closed.
#include "pdfsign/verify/rules/signature_field_added.h"

#include <algorithm>

namespace pdfsign::verify::rules {

namespace {

// Accepts a widget with no /AP. Otherwise /AP itself, if indirect, must be new. Each entry must be
// either a new stream or a state dictionary (new if indirect) whose non-null states are all new.
// Any other entry type rejects.
bool appearances_new(const RevisionPair& revs, QPDFObjectHandle widget) {
    QPDFObjectHandle ap = widget.getKey("/AP");
    if (ap.isNull())
        return true;
    if (!ap.isDictionary() || (ap.isIndirect() && !revs.is_new(ap)))
        return false;
    for (auto& [which, a] : ap.ditems()) {
        if (a.isStream()) {
            if (!revs.is_new(a))
                return false;
        } else if (a.isDictionary()) {
            if (a.isIndirect() && !revs.is_new(a))
                return false;
            for (auto& [state, s] : a.ditems())
                if (!s.isNull() && !revs.is_new(s))
                    return false;
        } else if (!a.isNull()) {
            return false;
        }
    }
    return true;
}

} // namespace

bool signed_with_own_appearances(const RevisionPair& revs, QPDFObjectHandle field,
                                 const std::vector<QPDFObjectHandle>& widgets) {
    QPDFObjectHandle v = field.getKey("/V");
    // /V must be an indirect signature dictionary added in the later revision, with a /ByteRange
    // array.
    if (!revs.is_new(v) || !v.isDictionary() || !v.getKey("/ByteRange").isArray())
        return false;
    // With no widgets, all_of yields true, so only the /V test decides.
    return std::all_of(widgets.begin(), widgets.end(), [&](QPDFObjectHandle w) { return appearances_new(revs, w); });
}

bool rect_of(QPDFObjectHandle annot, std::array<double, 4>& out) {
    QPDFObjectHandle rect = annot.getKey("/Rect");
    if (!rect.isArray() || rect.getArrayNItems() != 4)
        return false;
    double v[4];
    for (int i = 0; i < 4; ++i)
        if (!rect.getArrayItem(i).getValueAsNumber(v[i]))
            return false;
    // For example, /Rect [100 80 20 50] becomes {20, 50, 100, 80}.
    out = {std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
    return true;
}

bool overlaps(QPDFObjectHandle widget, const std::vector<std::array<double, 4>>& rects) {
    std::array<double, 4> w;
    if (!rect_of(widget, w))
        return true; // unknown: assume the worst
    // The tests are strict, so rectangles that only share an edge do not count. For w {0 0 10 10}
    // and r {10 0 20 10}, min(10, 20) = 10 is not greater than max(0, 10) = 10.
    for (const auto& r : rects)
        if (std::min(w[2], r[2]) > std::max(w[0], r[0]) && std::min(w[3], r[3]) > std::max(w[1], r[1]))
            return true;
    return false;
}

std::vector<std::array<double, 4>> earlier_rects_under(const RevisionPair& revs, const std::vector<QPDFObjGen>& pages,
                                                       const std::map<QPDFObjGen, int>& page_index,
                                                       QPDFObjectHandle widget) {
    std::vector<std::array<double, 4>> rects;
    // A direct widget cannot be found in any /Annots by object number, so it gets the rectangle
    // covering everything.
    if (!widget.isIndirect())
        return {{-1e9, -1e9, 1e9, 1e9}};
    // Matches by object and generation number in the page's /Annots.
    auto lists = [&](QPDFObjectHandle page) {
        QPDFObjectHandle annots = page.getKey("/Annots");
        if (annots.isArray())
            for (auto& a : annots.aitems())
                if (a.isIndirect() && a.getObjGen() == widget.getObjGen())
                    return true;
        return false;
    };
    int page = -1;
    // The page its /P names, when that page lists it: one page read
    // instead of every page of a long document.
    QPDFObjectHandle named = widget.getKey("/P");
    if (named.isIndirect())
        if (auto known = page_index.find(named.getObjGen()); known != page_index.end())
            if (lists(revs.after.getObject(named.getObjGen())))
                page = known->second;
    if (page < 0) {
        int index = 0;
        // Fallback: a linear scan of the later revision's pages. The position found is then used
        // as an index into `pages`, which is in the signed revision's order.
        for (QPDFObjectHandle p : revs.after.getAllPages()) {
            if (lists(p)) {
                page = index;
                break;
            }
            ++index;
        }
    }
    // A page past the signed revision's count, or no page at all, yields the covering rectangle.
    if (page < 0 || page >= static_cast<int>(pages.size()))
        return {{-1e9, -1e9, 1e9, 1e9}};
    QPDFObjectHandle annots = revs.before.getObject(pages[static_cast<std::size_t>(page)]).getKey("/Annots");
    if (annots.isArray())
        for (auto& a : annots.aitems()) {
            std::array<double, 4> r;
            // Old annotations with no readable four-number /Rect are left out.
            if (rect_of(a, r))
                rects.push_back(r);
        }
    return rects;
}

} // namespace pdfsign::verify::rules
