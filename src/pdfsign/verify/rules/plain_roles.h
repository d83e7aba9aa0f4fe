// Shapes of the objects whose changes count as mere housekeeping: the
// document information dictionary and the parts of the DSS. A signed
// revision may name any object as either; only one of the right shape is
// judged by these laxer rules, so that naming the page's resources as the
// document information, or its annotation list as validation data, does
// not let them change unseen.
#pragma once

#include <qpdf/QPDFObjectHandle.hh>

namespace pdfsign::verify::rules {

/// A document information dictionary: a dictionary whose values are all
/// direct strings, names, numbers, booleans or null.
bool information_shaped(QPDFObjectHandle h);

/// A part of the DSS: the DSS dictionary, its /VRI dictionary (keys of 40
/// hex digits, values dictionaries) or a /VRI entry (only /Cert, /CRL,
/// /OCSP, /TU, /TS, /Type), or an array of streams (or nulls).
bool validation_data_shaped(QPDFObjectHandle h);

} // namespace pdfsign::verify::rules
