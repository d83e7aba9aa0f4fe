// Where a click on the page preview puts the signature box, and the small
// pieces of arithmetic the position picker shows (page and zoom texts, zoom
// steps). Plain functions so that they can be tested without a display.
#pragma once

#include <string>

namespace quillora {

/// The box the user chose in the position picker: page index from 0, and the
/// box's lower-left corner and size in PDF points, origin at the lower-left
/// corner of the page as displayed (rotation and crop box applied). Same
/// fields and meaning as SignaturePosition; the workflow copies it over.
struct SelectedPosition {
    int page = 0;
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    /// An existing empty signature field chosen instead of a new box (its
    /// fully qualified name; the box above is then the field's own); empty:
    /// a new box.
    std::string field_name = {};
    /// `page` counts back from the last page (0: the last page), so the
    /// position fits documents of any length.
    bool page_from_end = false;

    friend bool operator==(const SelectedPosition&, const SelectedPosition&) = default;
};

/// Pixels of the page image per point at a zoom factor (108 dpi at 1.0).
inline constexpr double RENDER_SCALE_PER_ZOOM = 1.5;

/// Zoom bounds and step of the picker.
inline constexpr double MIN_ZOOM = 0.5;
inline constexpr double MAX_ZOOM = 3.0;
inline constexpr double ZOOM_STEP = 0.25;

/// Turns a click at canvas pixel (cx, cy) -- origin at the page image's
/// upper-left corner, y downwards, scroll offset included -- into the box
/// whose upper-left corner is under the pointer, pulled back onto the page:
///   px = cx / preview_scale, py = cy / preview_scale
///   x  = max(0, min(px, page_width - sig_width))
///   top = clamp(page_height - py, sig_height, page_height); y = top - sig_height
/// A page narrower (lower) than the box gives x = 0 (y = 0).
/// preview_scale must be positive.
SelectedPosition position_from_click(double cx, double cy, double preview_scale, double page_width,
                                     double page_height, double sig_width, double sig_height,
                                     int page);

/// The size of the signature box on a page of page_width x page_height
/// points as displayed: width x height when both fit, otherwise scaled down,
/// proportions kept, to the largest box that fits (a 200 x 60 box on a
/// 192 x 144 page becomes 192 x 57.6). `shrunk` says whether it was.
struct BoxSize {
    double width = 0.0;
    double height = 0.0;
    bool shrunk = false;
};
BoxSize fit_box_to_page(double width, double height, double page_width, double page_height);

/// `position`, chosen on page `position.page` of a document of `page_count`
/// pages, with its page counted from the end instead (page_from_end set).
SelectedPosition counted_from_end(SelectedPosition position, int page_count);

/// The page index from 0 in a document of `page_count` pages that `page`
/// names: itself, or counted back from the last page when `from_end` (0 is
/// the last page). Throws pdfsign::Error of kind PageMissing, naming the
/// page and the document's length, when the document has no such page.
int resolve_page_index(int page, bool from_end, int page_count);

/// A length in points with up to two decimals and no trailing zeros
/// ("57.6", "192"), whatever the process locale.
std::string point_text(double points);

/// What the position text adds for a box smaller than the asked
/// asked_width x asked_height: ", box shrunk to 192 x 57.6 pt to fit the
/// page" in the current language; empty when the box has the asked size.
std::string box_fit_note(const SelectedPosition& position, double asked_width, double asked_height);

/// Render scale in pixels per point for a zoom factor.
inline constexpr double render_scale(double zoom_factor) { return zoom_factor * RENDER_SCALE_PER_ZOOM; }

/// The zoom after one step in or out; unchanged at the bound.
double zoom_in_step(double zoom_factor);
double zoom_out_step(double zoom_factor);

/// "3 / 12" for page index 2 of 12.
std::string page_text(int current_page, int num_pages);

/// "125%": the whole-number part of zoom_factor x 100, then a percent sign.
std::string zoom_text(double zoom_factor);

} // namespace quillora
