/*
 * Tests the page-placement arithmetic for the signature box. position_from_click turns a click in
 * rendered pixels into a box corner in PDF points, measured from the page's lower-left, and clamps
 * it to the page. render_scale links zoom to pixels per point, and the zoom-step and text helpers
 * build on it. fit_box_to_page shrinks the box on small pages, and box_fit_note and point_text
 * report that in the language chosen by set_language.
 */
#include "placement.h"
#include "translations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using quillora::position_from_click;
using quillora::SelectedPosition;

// Click position in pixels, pixels per point, page size in points, and the expected lower-left
// corner of the box in points.
struct ClickCase {
    std::string name;
    double cx, cy, scale, page_w, page_h;
    double want_x, want_y;
};

// Default box 200 x 60 pt; A4 portrait 595 x 842 pt unless the case says
// otherwise; scale 1.5 is zoom 100%.
const std::vector<ClickCase> CLICK_CASES = {
    {"inside the page", 150, 300, 1.5, 595, 842, 100, 842 - 200 - 60},
    {"upper-left corner", 0, 0, 1.5, 595, 842, 0, 782},
    {"last 200 pt at the right", 500 * 1.5, 300, 1.5, 595, 842, 395, 582},
    {"right page edge", 595 * 1.5, 300, 1.5, 595, 842, 395, 582},
    {"right of the page image", 2000, 300, 1.5, 595, 842, 395, 582},
    {"just inside the right limit", 395 * 1.5, 300, 1.5, 595, 842, 395, 582},
    {"lowest 60 pt", 150, 800 * 1.5, 1.5, 595, 842, 100, 0},
    {"bottom page edge", 150, 842 * 1.5, 1.5, 595, 842, 100, 0},
    {"below the page image", 150, 5000, 1.5, 595, 842, 100, 0},
    {"exactly 60 pt above the bottom", 150, 782 * 1.5, 1.5, 595, 842, 100, 0},
    {"top page edge", 150, 0, 1.5, 595, 842, 100, 782},
    {"above the page (negative)", 150, -40, 1.5, 595, 842, 100, 782},
    {"left of the page (negative)", -30, 300, 1.5, 595, 842, 0, 582},
    {"lower-right corner beyond", 9999, 9999, 1.5, 595, 842, 395, 0},
    {"A4 landscape, right half", 800 * 1.5, 100 * 1.5, 1.5, 842, 595, 642, 435},
    {"page narrower than the box", 100, 100, 1.5, 150, 400, 0, 400 - 100 / 1.5 - 60},
    {"page narrower than the box, far right", 5000, 100, 1.5, 150, 400, 0, 400 - 100 / 1.5 - 60},
    {"page exactly as wide as the box", 150, 100, 1.5, 200, 400, 0, 400 - 100 / 1.5 - 60},
    {"page lower than the box", 100, 10, 1.5, 595, 50, 100 / 1.5, 0},
    {"page lower than the box, top edge", 100, 0, 1.5, 595, 50, 100 / 1.5, 0},
    {"page smaller than the box both ways", 70, 20, 1.5, 120, 40, 0, 0},
    {"zoom 50%", 300, 300, 0.75, 595, 842, 395, 382},
    {"zoom 300%", 900, 900, 4.5, 595, 842, 200, 582},
};

// Worked case: click (150, 300) at scale 1.5 is (100, 200) pt from the upper-left; the click marks
// the box's upper-left corner, so y = 842 − 200 − 60 = 582. Clamping keeps x in [0, page_w − 200]
// and y in [0, page_h − 60], so 500 pt at the right becomes 395, and falls back to 0 when the page
// is smaller than the box.
TEST(Placement, ClickGivesClampedBox) {
    for (const auto& c : CLICK_CASES) {
        SCOPED_TRACE(c.name);
        // The page index, here 3, is passed through untouched.
        const SelectedPosition p = position_from_click(c.cx, c.cy, c.scale, c.page_w, c.page_h, 200, 60, 3);
        EXPECT_EQ(p.page, 3);
        EXPECT_NEAR(p.x, c.want_x, 1e-9);
        EXPECT_NEAR(p.y, c.want_y, 1e-9);
        EXPECT_EQ(p.width, 200);
        EXPECT_EQ(p.height, 60);
        // Wherever the page can hold the box, the box lies wholly on it.
        if (c.page_w >= 200) {
            EXPECT_GE(p.x, 0);
            EXPECT_LE(p.x + p.width, c.page_w + 1e-9);
        }
        if (c.page_h >= 60) {
            EXPECT_GE(p.y, 0);
            EXPECT_LE(p.y + p.height, c.page_h + 1e-9);
        }
    }
}

TEST(Placement, BoxSizeIsTheCallersSize) {
    const SelectedPosition p = position_from_click(0, 0, 1.5, 595, 842, 100, 30, 0);
    // A 100 x 30 box clicked at the corner: y = 842 − 0 − 30 = 812.
    EXPECT_EQ(p, (SelectedPosition{0, 0, 812, 100, 30}));
}

// The pointer lands on whole pixels; at every zoom the same page spot gives
// the same point coordinates within one pixel of that zoom.
TEST(Placement, SameSpotAtEveryZoom) {
    const double spot_x = 123.4;
    const double spot_y = 456.7; // points from the upper-left corner
    for (double zoom = quillora::MIN_ZOOM; zoom <= quillora::MAX_ZOOM; zoom += quillora::ZOOM_STEP) {
        SCOPED_TRACE(zoom);
        const double scale = quillora::render_scale(zoom);
        // Rounding the click to whole pixels moves it at most half a pixel, 0.5 / scale points,
        // which stays inside the one-pixel tolerance.
        const double cx = std::round(spot_x * scale);
        const double cy = std::round(spot_y * scale);
        const SelectedPosition p = position_from_click(cx, cy, scale, 595, 842, 200, 60, 0);
        const double pixel = 1.0 / scale;
        EXPECT_NEAR(p.x, spot_x, pixel);
        EXPECT_NEAR(p.y, 842 - spot_y - 60, pixel);
    }
}

// Each step changes zoom by 25 percentage points; zooming in stops at 300% and zooming out at 50%,
// and further steps repeat the bound.
TEST(Placement, ZoomStepsStopAtTheBounds) {
    std::vector<std::string> texts;
    double zoom = 1.0;
    for (int i = 0; i < 10; ++i) {
        zoom = quillora::zoom_in_step(zoom);
        texts.push_back(quillora::zoom_text(zoom));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"125%", "150%", "175%", "200%", "225%", "250%", "275%",
                                               "300%", "300%", "300%"}));
    texts.clear();
    zoom = 1.0;
    for (int i = 0; i < 3; ++i) {
        zoom = quillora::zoom_out_step(zoom);
        texts.push_back(quillora::zoom_text(zoom));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"75%", "50%", "50%"}));
}

TEST(Placement, TextsAndScale) {
    // page_text turns a zero-based page index into a one-based "n / total".
    EXPECT_EQ(quillora::page_text(0, 1), "1 / 1");
    EXPECT_EQ(quillora::page_text(2, 12), "3 / 12");
    EXPECT_EQ(quillora::zoom_text(1.0), "100%");
    EXPECT_EQ(quillora::zoom_text(0.5), "50%");
    EXPECT_EQ(quillora::zoom_text(1.004), "100%"); // whole-number part, not rounded
    // 0.999 is 99.9%, cut to 99.
    EXPECT_EQ(quillora::zoom_text(1.0 * 0.999), "99%");
    EXPECT_DOUBLE_EQ(quillora::render_scale(1.0), 1.5); // 108 dpi
    EXPECT_DOUBLE_EQ(quillora::render_scale(3.0), 4.5);
}

} // namespace

// The 200 x 60 box on pages of every kind: kept when it fits, otherwise the
// largest box of the same proportions that does.
TEST(Placement, BoxIsShrunkOnlyOnPagesSmallerThanIt) {
    // When the box does not fit, both sides scale by the smaller of page_w / 200 and page_h / 60:
    // 192 x 144 gives min(0.96, 2.4) = 0.96, so 192 x 57.6, and 300 x 30 gives 0.5, so 100 x 30.
    struct Case {
        const char* name;
        double page_w, page_h;
        double want_w, want_h;
        bool shrunk;
    };
    const std::vector<Case> cases = {
        {"A4", 595, 842, 200, 60, false},
        {"exactly the box", 200, 60, 200, 60, false},
        {"tiff2pdf image, 192 x 144", 192, 144, 192, 57.6, true},
        {"narrow and low, height limits", 300, 30, 100, 30, true},
        {"tiny square", 50, 50, 50, 15, true},
    };
    for (const Case& c : cases) {
        const quillora::BoxSize box = quillora::fit_box_to_page(200, 60, c.page_w, c.page_h);
        EXPECT_NEAR(box.width, c.want_w, 1e-9) << c.name;
        EXPECT_NEAR(box.height, c.want_h, 1e-9) << c.name;
        EXPECT_EQ(box.shrunk, c.shrunk) << c.name;
        EXPECT_LE(box.width, c.page_w) << c.name;
        EXPECT_LE(box.height, c.page_h) << c.name;
    }
}

TEST(Placement, PositionTextSaysWhenTheBoxWasShrunk) {
    quillora::set_language("en");
    // No note when the box kept its requested size; otherwise the note gives the shrunk size
    // through point_text, in the language last set, which is set back to en afterwards.
    EXPECT_EQ(quillora::box_fit_note({0, 0, 0, 200, 60}, 200, 60), "");
    EXPECT_EQ(quillora::box_fit_note({0, 0, 0, 192, 57.6}, 200, 60),
              ", box shrunk to 192 × 57.6 pt to fit the page");
    quillora::set_language("cs");
    EXPECT_EQ(quillora::box_fit_note({0, 0, 0, 192, 57.6}, 200, 60),
              ", rámeček zmenšen na 192 × 57.6 pt, aby se vešel na stránku");
    quillora::set_language("en");
    // point_text drops trailing zeros: 192.0 prints as 192, while 0.05 keeps both decimals.
    EXPECT_EQ(quillora::point_text(57.6), "57.6");
    EXPECT_EQ(quillora::point_text(0.05), "0.05");
    EXPECT_EQ(quillora::point_text(192.0), "192");
}
