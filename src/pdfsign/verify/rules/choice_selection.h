// A choice field's /I (the indices of the selected options), which viewers
// write along with /V when a list or combo box is filled.
#pragma once

#include <qpdf/QPDFObjectHandle.hh>

namespace pdfsign::verify::rules {

/// Whether `field` (a choice field as the later revision has it, its /Opt
/// and /V inherited as usual) has an /I that only restates its value:
/// indices ascending, each inside /Opt, and the options they name are
/// exactly /V. An /I that selects anything else could make a viewer show
/// another choice than the value.
bool selection_matches_value(QPDFObjectHandle field);

} // namespace pdfsign::verify::rules
