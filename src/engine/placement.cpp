#include "placement.h"

#include <algorithm>
#include <cmath>

namespace quillora {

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
