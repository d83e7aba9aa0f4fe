// The position picker by keyboard: what each key does to the signature box
// and the page shown, and how the box's place is said to a screen reader.
// Plain functions so that they can be tested without a display.
#pragma once

#include "placement.h"

#include <string>

namespace quillora {

/// The keys the picker's page view answers.
enum class PickerKey { Left, Right, Up, Down, PageUp, PageDown, Home, End, ZoomIn, ZoomOut, Place, Cancel };

/// The box as the keyboard moves it: lower-left corner in points on the
/// page as displayed (origin at its lower-left corner), hidden until the
/// first arrow or Return shows it.
struct KeyboardBox {
    bool shown = false;
    int page = 0;
    double x = 0.0;
    double y = 0.0;

    friend bool operator==(const KeyboardBox&, const KeyboardBox&) = default;
};

/// What the view must do after a key.
enum class PickerAction {
    None,     ///< nothing changed
    Moved,    ///< the box appeared or moved; redraw it
    Paged,    ///< another page; render it, then clamp_to_page()
    ZoomIn,
    ZoomOut,
    Place,    ///< the box is chosen where it is shown
    Cancel,
};

struct PickerStep {
    KeyboardBox box;
    PickerAction action = PickerAction::None;
};

/// Points an arrow moves the box; with Shift, FINE_STEP.
inline constexpr double COARSE_STEP = 10.0;
inline constexpr double FINE_STEP = 1.0;
/// Where the box first shows: this far from the page's lower-left corner,
/// pulled back onto a smaller page.
inline constexpr double DEFAULT_MARGIN = 40.0;

/// The box at its default place on a page of page_width x page_height
/// points, for a box of box_width x box_height.
KeyboardBox default_box(int page, double page_width, double page_height, double box_width, double box_height);

/// `box` moved onto the page: 0 <= x <= page_width - box_width, likewise y
/// (0 when the box is wider or higher than the page).
KeyboardBox clamp_to_page(KeyboardBox box, double page_width, double page_height, double box_width,
                          double box_height);

/// One key. Arrows and Return first show a hidden box at its default
/// place; then arrows move it by COARSE_STEP (FINE_STEP with `fine`), up
/// meaning up on the page, kept on the page, and Return places it. Page Up
/// and Page Down go one page back and on, Home and End to the first and
/// last page (nothing at the end; the box keeps its place, to be clamped to
/// the new page). Zoom, Cancel: the action alone.
PickerStep picker_key(KeyboardBox box, PickerKey key, bool fine, int page_count, double page_width,
                      double page_height, double box_width, double box_height);

/// The chosen box as the picker returns it.
SelectedPosition placed_position(const KeyboardBox& box, double box_width, double box_height);

/// What a screen reader says of the view, in the current language:
/// "Signature box 200 × 60 at 40, 40 pt on page 1 of 3", or, before the
/// box shows, the page and how to show it.
std::string box_description(const KeyboardBox& box, int current_page, int page_count, double box_width,
                            double box_height);

} // namespace quillora
