// The visible stamp of a signature: geometry of the widget on its page, and
// the appearance form XObject with its embedded font subset.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace pdfsign {

class TrueTypeFont;

/// Where the widget goes on the page and how its appearance is oriented.
struct WidgetGeometry {
    double rect[4];   ///< /Rect in default user space
    double width;     ///< the appearance's own box, as seen by the reader
    double height;
    double matrix[6]; ///< /Matrix of the appearance
};

/// The widget of a box (x, y, width, height) given in the page's user space.
/// `rotate` is the page's /Rotate (0, 90, 180, 270); the box is then taken
/// as the displayed box and the appearance is turned so it reads upright.
/// Only 0 is used so far.
WidgetGeometry widget_geometry(double x, double y, double width, double height, int rotate = 0);

/// One object to append: number and body (dictionary, or stream object).
struct StampObject {
    int number;
    std::string body;
};

/// The appearance XObject (first object, whose number is `xobject`) and
/// the font objects it uses. `text`: UTF-8, lines separated by '\n'; it is
/// shrunk to fit the box. `allocate` hands out fresh object numbers.
std::vector<StampObject> build_stamp(const WidgetGeometry& geometry, const std::string& text,
                                     const TrueTypeFont& font,
                                     const std::function<int()>& allocate);

} // namespace pdfsign
