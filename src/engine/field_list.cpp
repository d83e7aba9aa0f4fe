#include "field_list.h"

#include "placement.h"

namespace quillora {

namespace {

// A field may reach past the crop box, below or left of the displayed origin.
std::string coordinate(double v) { return v < 0 ? "-" + point_text(-v) : point_text(v); }

} // namespace

std::string signature_field_line(const pdfsign::SignatureFieldInfo& field) {
    const std::string page = field.page >= 0 ? std::to_string(field.page + 1) : "-";
    const std::string box = "[" + coordinate(field.x) + " " + coordinate(field.y) + " " +
                            coordinate(field.x + field.width) + " " + coordinate(field.y + field.height) + "]";
    return field.name + "\t" + page + "\t" + box + "\t" + (field.has_value ? "signed" : "empty");
}

std::vector<std::string> signature_field_lines(const std::filesystem::path& pdf) {
    const pdfsign::PdfDocument document(pdf);
    std::vector<std::string> lines;
    for (const auto& field : document.signature_fields())
        lines.push_back(signature_field_line(field));
    return lines;
}

} // namespace quillora
