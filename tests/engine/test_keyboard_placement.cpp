// The keyboard model of the position picker, without a display: what each
// key does to the box and the page, and what a screen reader hears.
#include "keyboard_placement.h"
#include "translations.h"

#include <gtest/gtest.h>

using namespace quillora;

namespace {

// One key press: the box and key going in, whether the fine step is on, and the box and action
// expected out.
struct KeyCase {
    const char* name;
    KeyboardBox before;
    PickerKey key;
    bool fine;
    KeyboardBox after;
    PickerAction action;
};

// A4 page, 200 x 60 box, three pages.
PickerStep press(const KeyCase& c) { return picker_key(c.before, c.key, c.fine, 3, 595, 842, 200, 60); }

TEST(KeyboardPlacement, EachKeyMovesShowsPagesOrActs) {
    // A box that is not shown yet still has a page, so paging works before any box appears.
    const KeyboardBox hidden{false, 1, 0, 0};
    const KeyboardBox at{true, 1, 100, 200};
    // The steps are 10 points, or 1 when fine. Up raises y, as PDF coordinates grow upward. The
    // limits are x 595−200=395 and y 842−60=782. A key that is clamped back to its own spot gives
    // None, while a partial move from 4 to 0 counts as Moved. Showing a hidden box puts it at 40,
    // 40. Paging keeps the corner, and no page moves past the first or third.
    const KeyCase cases[] = {
        {"arrow shows a hidden box", hidden, PickerKey::Right, false, {true, 1, 40, 40}, PickerAction::Moved},
        {"return shows a hidden box", hidden, PickerKey::Place, false, {true, 1, 40, 40}, PickerAction::Moved},
        {"return places a shown box", at, PickerKey::Place, false, at, PickerAction::Place},
        {"right", at, PickerKey::Right, false, {true, 1, 110, 200}, PickerAction::Moved},
        {"left fine", at, PickerKey::Left, true, {true, 1, 99, 200}, PickerAction::Moved},
        {"up is up on the page", at, PickerKey::Up, false, {true, 1, 100, 210}, PickerAction::Moved},
        {"down fine", at, PickerKey::Down, true, {true, 1, 100, 199}, PickerAction::Moved},
        {"stops at the right edge", {true, 1, 395, 0}, PickerKey::Right, false, {true, 1, 395, 0}, PickerAction::None},
        {"pulled back at the left", {true, 1, 4, 0}, PickerKey::Left, false, {true, 1, 0, 0}, PickerAction::Moved},
        {"stops at the top", {true, 1, 0, 782}, PickerKey::Up, true, {true, 1, 0, 782}, PickerAction::None},
        {"page up", at, PickerKey::PageUp, false, {true, 0, 100, 200}, PickerAction::Paged},
        {"page down", at, PickerKey::PageDown, false, {true, 2, 100, 200}, PickerAction::Paged},
        {"page down at the end", {true, 2, 1, 1}, PickerKey::PageDown, false, {true, 2, 1, 1}, PickerAction::None},
        {"home", at, PickerKey::Home, false, {true, 0, 100, 200}, PickerAction::Paged},
        {"end, hidden box stays hidden", hidden, PickerKey::End, false, {false, 2, 0, 0}, PickerAction::Paged},
        {"zoom in", at, PickerKey::ZoomIn, false, at, PickerAction::ZoomIn},
        {"zoom out", at, PickerKey::ZoomOut, false, at, PickerAction::ZoomOut},
        {"escape", at, PickerKey::Cancel, false, at, PickerAction::Cancel},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PickerStep step = press(c);
        EXPECT_EQ(step.box, c.after);
        EXPECT_EQ(step.action, c.action);
    }
}

// default_box aims for a 40-point margin. On a 220×80 page a 200×60 box would overflow, so it
// moves to 220−200=20 and 80−60=20. A box bigger than the page clamps to 0, 0. placed_position
// combines the corner and page with the box size.
TEST(KeyboardPlacement, DefaultPlaceAndClampOnSmallPages) {
    // A page smaller than the margin plus the box pulls the box back.
    EXPECT_EQ(default_box(0, 220, 80, 200, 60), (KeyboardBox{true, 0, 20, 20}));
    // A box larger than the page sits at the corner.
    EXPECT_EQ(clamp_to_page({true, 0, 50, 50}, 100, 40, 200, 60), (KeyboardBox{true, 0, 0, 0}));
    const SelectedPosition p = placed_position({true, 2, 12.5, 30}, 200, 60);
    EXPECT_EQ(p, (SelectedPosition{2, 12.5, 30, 200, 60}));
}

// The language is set process-wide, not passed in. Pages are shown 1-based, sizes print without
// trailing zeros (57.6, 12.5), and a hidden box describes only the page.
TEST(KeyboardPlacement, DescriptionInBothLanguages) {
    set_language("en");
    EXPECT_EQ(box_description({true, 0, 40, 40}, 0, 3, 200, 60), "Signature box 200 × 60 at 40, 40 pt on page 1 of 3");
    EXPECT_EQ(box_description({true, 1, 12.5, 7}, 1, 3, 192, 57.6),
              "Signature box 192 × 57.6 at 12.5, 7 pt on page 2 of 3");
    EXPECT_EQ(box_description({false, 0, 0, 0}, 0, 3, 200, 60).rfind("Page 1 of 3. ", 0), 0u);
    set_language("cs");
    EXPECT_EQ(box_description({true, 0, 40, 40}, 0, 3, 200, 60), "Pole podpisu 200 × 60 na 40, 40 pt na stránce 1 z 3");
    // English is restored so tests that run afterwards are not left in Czech.
    set_language("en");
}

} // namespace
