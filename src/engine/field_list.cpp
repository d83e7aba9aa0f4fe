/*
 * Turns the signature fields a PDF reports into tab-separated listing lines and into FieldBox
 * records for the position picker, and maps those boxes between page points and picker pixels. The
 * functions that take a path open the document once, read signature_fields() and pass the result
 * to the helpers that take a field list.
 */
#include "field_list.h"


namespace quillora {

namespace {

// A field may reach past the crop box, below or left of the displayed origin.
std::string coordinate(double v) { return v < 0 ? "-" + point_text(-v) : point_text(v); }

} // namespace

std::string signature_field_line(const pdfsign::SignatureFieldInfo& field) {
    // Pages are counted from 0 here, so page 2 prints as "3"; a negative page means no page shows
    // the field and prints "-".
    const std::string page = field.page >= 0 ? std::to_string(field.page + 1) : "-";
    // The far corner is origin plus size: x 100 and width 50 give x1 150.
    const std::string box = "[" + coordinate(field.x) + " " + coordinate(field.y) + " " +
                            coordinate(field.x + field.width) + " " + coordinate(field.y + field.height) + "]";
    return field.name + "\t" + page + "\t" + box + "\t" + (field.has_value ? "signed" : "empty");
}

std::vector<std::string> signature_field_lines(const std::filesystem::path& pdf,
                                               pdfsign::DocumentPassword password) {
    const pdfsign::PdfDocument document(pdf, std::move(password));
    std::vector<std::string> lines;
    for (const auto& field : document.signature_fields())
        lines.push_back(signature_field_line(field));
    return lines;
}

std::vector<FieldBox> empty_field_boxes(const std::vector<pdfsign::SignatureFieldInfo>& fields) {
    std::vector<FieldBox> boxes;
    for (const auto& f : fields)
        if (!f.has_value && f.visible && f.page >= 0)
            boxes.push_back({f.name, f.page, f.x, f.y, f.width, f.height});
    return boxes;
}

std::vector<FieldBox> empty_signature_field_boxes(const std::filesystem::path& pdf,
                                                  pdfsign::DocumentPassword password) {
    const pdfsign::PdfDocument document(pdf, std::move(password));
    return empty_field_boxes(document.signature_fields());
}

ViewRect field_view_rect(const FieldBox& field, double page_height, double preview_scale) {
    // The y axis flips from the page's lower-left origin to the image's upper-left one: with page
    // height 800, y 100, height 50 and scale 2, top is (800 - 100 - 50) * 2 = 1300 pixels.
    return {field.x * preview_scale, (page_height - field.y - field.height) * preview_scale,
            field.width * preview_scale, field.height * preview_scale};
}

const FieldBox* field_at(const std::vector<FieldBox>& fields, int page, double cx, double cy,
                         double page_height, double preview_scale) {
    const FieldBox* hit = nullptr;
    for (const auto& f : fields) {
        if (f.page != page)
            continue;
        const ViewRect r = field_view_rect(f, page_height, preview_scale);
        // The loop does not break, so a later match replaces an earlier one and the last listed
        // overlapping field wins.
        if (cx >= r.left && cx <= r.left + r.width && cy >= r.top && cy <= r.top + r.height)
            hit = &f;
    }
    return hit;
}

SelectedPosition position_for_field(const FieldBox& field) {
    return {field.page, field.x, field.y, field.width, field.height, field.name};
}

} // namespace quillora
