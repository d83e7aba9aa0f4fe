// A /Type /Sig whose /SubFilter is none of the standard ones can still be
// verified when what it holds is plainly a detached CMS signature.
#pragma once

#include <string_view>

namespace pdfsign::verify::cms {

/// Whether `der` (a signature's /Contents) is a CMS SignedData without
/// encapsulated content and with one SignerInfo (byte-identical copies
/// counting as one): what a detached signature is, whatever its /SubFilter.
bool reads_as_detached_cms(std::string_view der);

} // namespace pdfsign::verify::cms
