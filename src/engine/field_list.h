// The signature fields a document already has, as the command line lists
// them and the position picker offers them.
#pragma once

#include "placement.h"

#include "pdfsign/pdf/pdf_document.h"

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
/// An encrypted document opens with `password` (see pdfsign::PdfDocument).
std::vector<std::string> signature_field_lines(const std::filesystem::path& pdf,
                                               pdfsign::DocumentPassword password = nullptr);

/// An empty signature field the position picker offers: its fully qualified
/// name, page from 0 and box on the page as displayed (points, origin at the
/// displayed lower-left corner).
struct FieldBox {
    std::string name;
    int page = 0;
    double x = 0, y = 0, width = 0, height = 0;
};

/// The empty, visible signature fields among `fields` (signed, invisible and
/// page-less ones are not offered).
std::vector<FieldBox> empty_field_boxes(const std::vector<pdfsign::SignatureFieldInfo>& fields);

/// The same for the document at `pdf`; throws pdfsign::Error when it cannot
/// be read.
std::vector<FieldBox> empty_signature_field_boxes(const std::filesystem::path& pdf,
                                                  pdfsign::DocumentPassword password = nullptr);

/// A field's box in the picker's view: pixels from the page image's
/// upper-left corner, y downwards, at `preview_scale` pixels per point on a
/// page `page_height` points high as displayed.
struct ViewRect {
    double left = 0, top = 0, width = 0, height = 0;
};
ViewRect field_view_rect(const FieldBox& field, double page_height, double preview_scale);

/// The field of page `page` under view pixel (cx, cy) (same coordinates as
/// field_view_rect, edges included); the one listed last where they overlap,
/// as it is drawn on top. Null when none.
const FieldBox* field_at(const std::vector<FieldBox>& fields, int page, double cx, double cy,
                         double page_height, double preview_scale);

/// The picker's choice of `field`: its page, box and name.
SelectedPosition position_for_field(const FieldBox& field);

} // namespace quillora
