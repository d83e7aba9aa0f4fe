// The signature fields a document already has, as the command line lists
// them and the position picker offers them.
#pragma once

#include "pdfsign/pdf_document.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quillora {

/// One line for a signature field, tab-separated: fully qualified name,
/// page counted from 1 ("-" when no page shows it), its box on the page as
/// displayed as "[x0 y0 x1 y1]" in points from the displayed lower-left
/// corner (rotation and crop box applied), and "signed" or "empty".
std::string signature_field_line(const pdfsign::SignatureFieldInfo& field);

/// The lines for every signature field of `pdf`, in form order. Throws
/// pdfsign::Error when the document cannot be read.
std::vector<std::string> signature_field_lines(const std::filesystem::path& pdf);

} // namespace quillora
