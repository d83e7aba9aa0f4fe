// A signature field added after a certification that permits signing
// (P=2, P=3): allowed only when it is signed in the same revision and
// draws nothing of the certified document over again.
#pragma once

#include "pdfsign/verify/rules/revision_pair.h"

#include <array>
#include <map>
#include <vector>

namespace pdfsign::verify::rules {

/// Whether the new signature field `field` (with its widgets `widgets`)
/// is signed in this revision (its /V a signature dictionary new in the
/// later revision) and every appearance stream of its widgets is new too.
bool signed_with_own_appearances(const RevisionPair& revs, QPDFObjectHandle field,
                                 const std::vector<QPDFObjectHandle>& widgets);

/// Whether the rectangle of `widget` overlaps any of `rects` (annotations
/// the signed revision had on the same page) in more than a line.
bool overlaps(QPDFObjectHandle widget, const std::vector<std::array<double, 4>>& rects);

/// The rectangles of the annotations the signed revision had on the page
/// that lists `widget` in the later revision (`pages`: the signed
/// revision's pages in order, `page_index`: the same by object). The page
/// is the one the widget's /P names when that page lists it, else found by
/// reading the later revision's pages; on no page, one rectangle covering
/// everything (overlapping all).
std::vector<std::array<double, 4>> earlier_rects_under(const RevisionPair& revs, const std::vector<QPDFObjGen>& pages,
                                                       const std::map<QPDFObjGen, int>& page_index,
                                                       QPDFObjectHandle widget);

/// An annotation's /Rect, normalised (lower left first); nullopt-like
/// false when it has none.
bool rect_of(QPDFObjectHandle annot, std::array<double, 4>& out);

} // namespace pdfsign::verify::rules
