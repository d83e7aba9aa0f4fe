#include "placement.h"

#include "translations.h"

#include "pdfsign/error.h"

#include <algorithm>
#include <cmath>

namespace quillora {

SelectedPosition counted_from_end(SelectedPosition position, int page_count) {
    if (!position.page_from_end) {
        position.page = page_count - 1 - position.page;
        position.page_from_end = true;
    }
    return position;
}

int resolve_page_index(int page, bool from_end, int page_count) {
    const int index = from_end ? page_count - 1 - page : page;
    if (page >= 0 && index >= 0 && index < page_count)
        return index;
    const std::string length =
        std::to_string(page_count) + (page_count == 1 ? " page" : " pages");
    const std::string wanted = from_end ? (page == 0 ? std::string("The last page")
                                                     : "Page " + std::to_string(page + 1) + " from the end")
                                        : "Page " + std::to_string(page + 1);
    throw pdfsign::Error(pdfsign::ErrorKind::PageMissing,
                         wanted + " does not exist; the document has " + length);
}

SelectedPosition position_from_click(double cx, double cy, double preview_scale, double page_width,
                                     double page_height, double sig_width, double sig_height,
                                     int page) {
    const double px = cx / preview_scale;
    const double py = cy / preview_scale;
    // std::clamp is not used: on a page smaller than the box the bounds cross,
    // and the order of min and max below decides which edge wins (x = 0, y = 0).
    const double x = std::max(0.0, std::min(px, page_width - sig_width));
    const double top = std::max(sig_height, std::min(page_height - py, page_height));
    return SelectedPosition{page, x, top - sig_height, sig_width, sig_height};
}

BoxSize fit_box_to_page(double width, double height, double page_width, double page_height) {
    if (!(width > 0) || !(height > 0) || !(page_width > 0) || !(page_height > 0) ||
        (width <= page_width && height <= page_height))
        return {width, height, false};
    const double scale = std::min(page_width / width, page_height / height);
    // The side that limits the scale is the page's own, not a product that
    // could round a hair above it.
    const bool by_width = page_width / width <= page_height / height;
    return {by_width ? page_width : width * scale, by_width ? height * scale : page_height, true};
}

// Up to two decimals, no trailing zeros: "57.6", "192". Built from
// integers, so the process locale never turns the point into a comma.
std::string point_text(double v) {
    const long long hundredths = std::llround(v * 100.0);
    std::string s = std::to_string(hundredths / 100);
    const long long frac = hundredths % 100;
    if (frac != 0) {
        s += '.';
        s += static_cast<char>('0' + frac / 10);
        if (frac % 10 != 0)
            s += static_cast<char>('0' + frac % 10);
    }
    return s;
}

std::string box_fit_note(const SelectedPosition& position, double asked_width, double asked_height) {
    // Shrinking keeps proportions, so a smaller width or height means both.
    constexpr double tolerance = 1e-6;
    if (position.width >= asked_width - tolerance && position.height >= asked_height - tolerance)
        return {};
    return ", " + t("box_shrunk_to_fit", {{"width", point_text(position.width)}, {"height", point_text(position.height)}});
}

// Steps of 0.25 are exact in binary, so comparing against the bounds is safe.
double zoom_in_step(double zoom_factor) {
    return zoom_factor < MAX_ZOOM ? zoom_factor + ZOOM_STEP : zoom_factor;
}

double zoom_out_step(double zoom_factor) {
    return zoom_factor > MIN_ZOOM ? zoom_factor - ZOOM_STEP : zoom_factor;
}

std::string page_text(int current_page, int num_pages) {
    return std::to_string(current_page + 1) + " / " + std::to_string(num_pages);
}

std::string zoom_text(double zoom_factor) {
    return std::to_string(static_cast<long long>(std::trunc(zoom_factor * 100.0))) + "%";
}

} // namespace quillora
