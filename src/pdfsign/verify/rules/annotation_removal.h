// Comments removed after signing (at annotation level): a producer may
// free the annotation, its appearance streams and a page's emptied
// /Annots array. Widgets are never removable this way: a form field's
// widget gone is a field gone.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <map>

namespace pdfsign::verify::rules {

/// The appearance streams of `annotations` (non-widget annotations of the
/// signed revision `before`, by object), each mapped to its annotation.
std::map<QPDFObjGen, QPDFObjGen> appearance_streams_of(QPDF& before, const std::map<QPDFObjGen, int>& annotations);

/// Whether a page of `later` still lists `og` as an annotation or as its
/// /Annots array: a freed object still listed is a deletion, not a removal.
bool listed_on_a_page(QPDF& later, QPDFObjGen og);

} // namespace pdfsign::verify::rules
