// The page geometry viewers use, read from a page object: what a signature
// box on the page as displayed is measured against.
#include "pdfsign/pdf/document_internals.h"

#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <array>
#include <cmath>

namespace pdfsign {

namespace {

// A rectangle array as llx lly urx ury, corners put in order; nullopt when
// it is not four numbers spanning an area.
std::optional<std::array<double, 4>> read_box(QPDFObjectHandle box) {
    if (!box.isArray() || box.getArrayNItems() != 4)
        return std::nullopt;
    std::array<double, 4> v{};
    for (int i = 0; i < 4; ++i) {
        QPDFObjectHandle n = box.getArrayItem(i);
        if (!n.isNumber())
            return std::nullopt;
        v[static_cast<std::size_t>(i)] = n.getNumericValue();
        if (!std::isfinite(v[static_cast<std::size_t>(i)]))
            return std::nullopt;
    }
    std::array<double, 4> r = {std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]),
                               std::max(v[1], v[3])};
    if (!(r[2] > r[0]) || !(r[3] > r[1]))
        return std::nullopt;
    return r;
}

} // namespace

// The page as viewers show it: the crop box clipped to the media box (both
// inheritable; a missing or unusable media box is US Letter, a missing
// crop box is the media box) and /Rotate (inheritable) snapped to a
// quarter turn the way MuPDF does, whose page bounds the position picker
// reports.
PageFrame page_frame(QPDFObjectHandle page) {
    QPDFPageObjectHelper helper(page);
    PageFrame f;
    std::array<double, 4> media = {0, 0, 612, 792};
    if (auto m = read_box(helper.getAttribute("/MediaBox", false)))
        media = *m;
    std::array<double, 4> box = media;
    if (auto c = read_box(helper.getAttribute("/CropBox", false))) {
        const std::array<double, 4> clipped = {std::max(media[0], (*c)[0]), std::max(media[1], (*c)[1]),
                                               std::min(media[2], (*c)[2]), std::min(media[3], (*c)[3])};
        if (clipped[2] > clipped[0] && clipped[3] > clipped[1])
            box = clipped;
    }
    std::copy(box.begin(), box.end(), f.box);
    QPDFObjectHandle rotate = helper.getAttribute("/Rotate", false);
    long long r = 0;
    if (rotate.isNumber()) {
        const double v = rotate.getNumericValue();
        if (std::isfinite(v) && std::fabs(v) < 1e9)
            r = std::llround(v);
    }
    r = ((r % 360) + 360) % 360;
    r = 90 * ((r + 45) / 90);
    f.rotate = static_cast<int>(r >= 360 ? 0 : r);
    return f;
}

} // namespace pdfsign
