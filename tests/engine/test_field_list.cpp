// The existing signature fields as the command line lists them and the
// position picker maps and hit-tests them: pure functions, no display.
#include "field_list.h"

#include <gtest/gtest.h>

using namespace quillora;

// The line is tab-separated: name, 1-based page, the rectangle as [x y x+width y+height], and
// empty or signed from has_value. Page 2 prints 3; 80+60 gives 140 and 65.5+200.25 gives 265.75. A
// page of -1 prints "-".
TEST(FieldList, LineGivesNamePageBoxAndState) {
    pdfsign::SignatureFieldInfo f;
    f.name = "Parties.Buyer";
    f.page = 2;
    f.x = 80;
    f.y = 65.5;
    f.width = 60;
    f.height = 200.25;
    EXPECT_EQ(signature_field_line(f), "Parties.Buyer\t3\t[80 65.5 140 265.75]\tempty");
    f.has_value = true;
    f.page = -1;
    f.x = -20;
    EXPECT_EQ(signature_field_line(f), "Parties.Buyer\t-\t[-20 65.5 40 265.75]\tsigned");
}

TEST(FieldList, OnlyEmptyVisibleFieldsOnAPageAreOffered) {
    // Each field copies the first and changes one property, so each exclusion rule is tested on
    // its own: has a value, invisible, or on no page (-1).
    std::vector<pdfsign::SignatureFieldInfo> fields(4);
    fields[0].name = "Empty";
    fields[0].page = 0;
    fields[0].visible = true;
    fields[1] = fields[0];
    fields[1].name = "Signed";
    fields[1].has_value = true;
    fields[2] = fields[0];
    fields[2].name = "Invisible";
    fields[2].visible = false;
    fields[3] = fields[0];
    fields[3].name = "Nowhere";
    fields[3].page = -1;
    const auto boxes = empty_field_boxes(fields);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].name, "Empty");
}

TEST(FieldList, ViewRectAndHitTestFollowScaleAndPage) {
    const std::vector<FieldBox> fields = {
        {"A", 0, 100, 100, 200, 60},
        {"B", 0, 250, 120, 100, 100}, // overlaps A, listed later: on top
        {"C", 1, 100, 100, 200, 60},
    };
    // The view flips PDF's upward y. For A, left is 100×1.5=150 and top is (842−(100+60))×1.5.
    // Width and height scale to 300 and 90.
    const double page_height = 842, scale = 1.5;
    const ViewRect r = field_view_rect(fields[0], page_height, scale);
    EXPECT_DOUBLE_EQ(r.left, 150);
    EXPECT_DOUBLE_EQ(r.top, (842 - 160) * 1.5);
    EXPECT_DOUBLE_EQ(r.width, 300);
    EXPECT_DOUBLE_EQ(r.height, 90);

    struct Case {
        int page;
        // These are in points; the loop multiplies them by the scale to get view pixels.
        double px, py; // points from the displayed upper-left corner
        const char* want;
    };
    const std::vector<Case> cases = {
        {0, 150, 842 - 130, "A"},
        {0, 100, 842 - 160, "A"},  // corner, edges count
        {0, 99.9, 842 - 130, nullptr},
        {0, 290, 842 - 130, "B"},  // where both are, the later one
        {0, 150, 842 - 300, nullptr},
        {1, 150, 842 - 130, "C"},
        {2, 150, 842 - 130, nullptr},
    };
    // The same points are checked at two scales (1.5 and 3.375), so a hit depends on page
    // position, not zoom.
    for (double zoom : {1.0, 2.25}) {
        const double s = zoom * 1.5;
        for (const Case& c : cases) {
            const FieldBox* hit = field_at(fields, c.page, c.px * s, c.py * s, page_height, s);
            if (!c.want) {
                EXPECT_EQ(hit, nullptr) << c.px << "," << c.py;
                continue;
            }
            ASSERT_TRUE(hit) << c.px << "," << c.py << " " << c.want;
            EXPECT_EQ(hit->name, c.want);
        }
    }
    // Choosing a field gives its page and rectangle as the position, along with the field's name.
    const SelectedPosition chosen = position_for_field(fields[2]);
    EXPECT_EQ(chosen, (SelectedPosition{1, 100, 100, 200, 60, "C"}));
}
