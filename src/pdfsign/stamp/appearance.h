// The visible stamp of a signature: geometry of the widget on its page, and
// the appearance form XObject with its embedded font subset.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace pdfsign {

class TrueTypeFont;
struct StampImage;
class ObjectCrypt;

/// A page as a viewer shows it: the visible box in default user space (the
/// crop box, clipped to the media box) and the page's rotation.
struct PageFrame {
    double box[4] = {0, 0, 612, 792}; ///< llx lly urx ury, urx > llx, ury > lly
    int rotate = 0;                   ///< clockwise: 0, 90, 180 or 270
    double displayed_width() const;
    double displayed_height() const;
};

/// Where the widget goes on the page and how its appearance is oriented.
struct WidgetGeometry {
    double rect[4];   ///< /Rect in default user space
    double width;     ///< the appearance's own box, as seen by the reader
    double height;
    double matrix[6]; ///< /Matrix of the appearance
};

/// The widget of a box (x, y, width, height) on the page as displayed: x
/// from the displayed left edge, y from the displayed lower edge, in points.
/// /Rect is that box in the page's user space and /Matrix turns the
/// appearance with the page, so the stamp reads upright where it was put.
/// For an unrotated page whose box starts at 0,0 the box is the /Rect.
WidgetGeometry widget_geometry(const PageFrame& frame, double x, double y, double width,
                               double height);

/// A box on the page as displayed: lower-left corner and size in points,
/// origin at the displayed lower-left corner.
struct DisplayedBox {
    double x = 0, y = 0, width = 0, height = 0;
};

/// The inverse of widget_geometry(): where a /Rect (llx lly urx ury, in
/// order) of the page's user space shows on the page as displayed.
DisplayedBox displayed_box(const PageFrame& frame, const double rect[4]);

/// One object to append: number and body (dictionary, or stream object).
struct StampObject {
    int number;
    std::string body;
};

/// The appearance XObject (first object, whose number is `xobject`) and
/// the font objects it uses. `text`: UTF-8, lines separated by '\n'; it is
/// shrunk to fit the box. With `image`, the image fills the left part of the
/// box (its aspect kept) and the text stands beside it; the image is one
/// XObject (plus its soft mask) of this stamp. `allocate` hands out fresh
/// object numbers. Strings and streams are encrypted with `crypt` (a
/// document's own encryption; the default ObjectCrypt leaves them plain).
std::vector<StampObject> build_stamp(const WidgetGeometry& geometry, const std::string& text,
                                     const TrueTypeFont& font,
                                     const std::function<int()>& allocate,
                                     const ObjectCrypt& crypt,
                                     const StampImage* image = nullptr);

} // namespace pdfsign
