/*
 * Works out what each picker key does to the signature box, with no state kept between calls.
 * picker_key takes the current KeyboardBox and a key and returns the new box together with the
 * action the view must take. The caller passes each returned box into its next call. default_box
 * and clamp_to_page keep the box on the page, placed_position turns the final box into a
 * SelectedPosition, and box_description builds the text read to a screen reader.
 */
#include "keyboard_placement.h"

#include "translations.h"

#include <algorithm>
#include <cmath>

namespace quillora {

namespace {

// Moves land on whole points, or tenths with the fine step, so that what
// the description says is where the box is.
double tidy(double v) { return std::round(v * 100.0) / 100.0; }

} // namespace

KeyboardBox default_box(int page, double page_width, double page_height, double box_width, double box_height) {
    KeyboardBox box;
    box.shown = true;
    box.page = page;
    box.x = DEFAULT_MARGIN;
    box.y = DEFAULT_MARGIN;
    // The margin is clamped as well: on a page 60 points wide with a 200-point box, x becomes 0
    // rather than 40.
    return clamp_to_page(box, page_width, page_height, box_width, box_height);
}

KeyboardBox clamp_to_page(KeyboardBox box, double page_width, double page_height, double box_width,
                          double box_height) {
    // std::max keeps the upper bound at 0 or above, because std::clamp needs lo <= hi; a box wider
    // than the page gets x 0. tidy then rounds to hundredths, so 40.000000001 becomes 40.
    box.x = tidy(std::clamp(box.x, 0.0, std::max(0.0, page_width - box_width)));
    box.y = tidy(std::clamp(box.y, 0.0, std::max(0.0, page_height - box_height)));
    return box;
}

PickerStep picker_key(KeyboardBox box, PickerKey key, bool fine, int page_count, double page_width,
                      double page_height, double box_width, double box_height) {
    PickerStep step{box, PickerAction::None};
    const double by = fine ? FINE_STEP : COARSE_STEP;
    // The target is clamped to the existing pages, so Page Down on the last page does nothing.
    // Landing on the current page leaves the action at None. Only the page changes: x and y are
    // kept, and the caller clamps them once the new page is rendered.
    auto go_to = [&](int page) {
        page = std::clamp(page, 0, std::max(0, page_count - 1));
        if (page == box.page)
            return;
        step.box.page = page;
        step.action = PickerAction::Paged;
    };
    switch (key) {
    case PickerKey::Left:
    case PickerKey::Right:
    case PickerKey::Up:
    case PickerKey::Down: {
        // The first arrow on a hidden box only shows it at the default place; it does not move it.
        if (!box.shown) {
            step.box = default_box(box.page, page_width, page_height, box_width, box_height);
            step.action = PickerAction::Moved;
            break;
        }
        KeyboardBox moved = box;
        // Up adds to y because y counts from the page's lower-left corner.
        moved.x += key == PickerKey::Left ? -by : key == PickerKey::Right ? by : 0.0;
        moved.y += key == PickerKey::Down ? -by : key == PickerKey::Up ? by : 0.0;
        moved = clamp_to_page(moved, page_width, page_height, box_width, box_height);
        step.box = moved;
        // At an edge the clamp undoes the move: x 0 plus Left gives -10, which is clamped back to
        // 0, so the box equals the old one and the action stays None.
        step.action = moved == box ? PickerAction::None : PickerAction::Moved;
        break;
    }
    case PickerKey::PageUp: go_to(box.page - 1); break;
    case PickerKey::PageDown: go_to(box.page + 1); break;
    case PickerKey::Home: go_to(0); break;
    case PickerKey::End: go_to(page_count - 1); break;
    case PickerKey::ZoomIn: step.action = PickerAction::ZoomIn; break;
    case PickerKey::ZoomOut: step.action = PickerAction::ZoomOut; break;
    // Return on a hidden box only shows it; a second Return places it.
    case PickerKey::Place:
        if (box.shown) {
            step.action = PickerAction::Place;
        } else {
            step.box = default_box(box.page, page_width, page_height, box_width, box_height);
            step.action = PickerAction::Moved;
        }
        break;
    case PickerKey::Cancel: step.action = PickerAction::Cancel; break;
    }
    return step;
}

SelectedPosition placed_position(const KeyboardBox& box, double box_width, double box_height) {
    SelectedPosition p;
    p.page = box.page;
    p.x = box.x;
    p.y = box.y;
    p.width = box_width;
    p.height = box_height;
    return p;
}

std::string box_description(const KeyboardBox& box, int current_page, int page_count, double box_width,
                            double box_height) {
    // Pages are counted from 0 internally and shown from 1.
    const std::string page = std::to_string(current_page + 1);
    const std::string pages = std::to_string(page_count);
    if (!box.shown)
        return t("picker_description_hidden", {{"page", page}, {"pages", pages}});
    return t("picker_description", {{"width", point_text(box_width)},
                                    {"height", point_text(box_height)},
                                    {"x", point_text(box.x)},
                                    {"y", point_text(box.y)},
                                    {"page", page},
                                    {"pages", pages}});
}

} // namespace quillora
