// Entries of a page or page-tree node that a producer adds when it puts a
// widget on a tagged page, or as its own mark: none of them changes what
// the page shows.
#pragma once

#include "pdfsign/verify/result.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <string>

namespace pdfsign::verify::rules {

/// The level of a change of `key` (other than /Annots, which the
/// annotation rules judge) from `before` to `after` on a page (or, with
/// `page` false, a node of the page tree), whose values are known to
/// differ: Forms for /Tabs added as /S, /StructParents added to a page that
/// had none and /ITXT (a producer's version string); Disallowed for
/// anything else (contents, resources, boxes, /Rotate, /Kids, /Count...).
ChangeLevel page_entry_level(const std::string& key, QPDFObjectHandle before, QPDFObjectHandle after, bool page);

} // namespace pdfsign::verify::rules
