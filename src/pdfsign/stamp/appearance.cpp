#include "pdfsign/stamp/appearance.h"

#include "pdfsign/stamp/stamp_image.h"

#include "pdfsign/stamp/font_subset.h"
#include "pdfsign/pdf/incremental_writer.h"
#include "pdfsign/pdf/object_crypt.h"
#include "pdfsign/pdf/pdf_syntax.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

namespace pdfsign {

double PageFrame::displayed_width() const {
    return rotate == 90 || rotate == 270 ? box[3] - box[1] : box[2] - box[0];
}

double PageFrame::displayed_height() const {
    return rotate == 90 || rotate == 270 ? box[2] - box[0] : box[3] - box[1];
}

WidgetGeometry widget_geometry(const PageFrame& frame, double x, double y, double width,
                               double height) {
    WidgetGeometry g{};
    g.width = width;
    g.height = height;
    const int r = ((frame.rotate % 360) + 360) % 360 / 90 * 90;
    // BBox [0 0 W H] in reading orientation; /Matrix turns it with the page
    // so that, fitted onto /Rect, it reads upright on screen.
    const double m[4][6] = {{1, 0, 0, 1, 0, 0},
                            {0, 1, -1, 0, 0, 0},
                            {-1, 0, 0, -1, 0, 0},
                            {0, -1, 1, 0, 0, 0}};
    std::copy(std::begin(m[r / 90]), std::end(m[r / 90]), g.matrix);

    // The box from the displayed upper-left corner, then into user space:
    // the displayed upper-left is the box's (x0, y1) at 0, (x0, y0) at 90,
    // (x1, y0) at 180 and (x1, y1) at 270.
    const double x0 = frame.box[0], y0 = frame.box[1], x1 = frame.box[2], y1 = frame.box[3];
    const double vx = x;
    const double vy = frame.displayed_height() - y - height;
    const double W = width, H = height;
    double rect[4];
    switch (r) {
    case 90:
        rect[0] = x0 + vy, rect[1] = y0 + vx, rect[2] = x0 + vy + H, rect[3] = y0 + vx + W;
        break;
    case 180:
        rect[0] = x1 - vx - W, rect[1] = y0 + vy, rect[2] = x1 - vx, rect[3] = y0 + vy + H;
        break;
    case 270:
        rect[0] = x1 - vy - H, rect[1] = y1 - vx - W, rect[2] = x1 - vy, rect[3] = y1 - vx;
        break;
    default:
        rect[0] = x0 + vx, rect[1] = y1 - vy - H, rect[2] = x0 + vx + W, rect[3] = y1 - vy;
        break;
    }
    std::copy(std::begin(rect), std::end(rect), g.rect);
    return g;
}

namespace {

struct Line {
    std::vector<unsigned> glyphs;
    double advance = 0; // 1/1000 em
};

// One glyph of a paragraph, and whether a line may break there.
struct Glyph {
    unsigned gid;
    double advance;
    bool space;
};

// `paragraph` broken into lines no wider than `width` (1/1000 em): at
// spaces where it can, inside a word too long for a line of its own. The
// spaces a break falls on are dropped.
void wrap_paragraph(const std::vector<Glyph>& paragraph, double width, std::vector<Line>& out) {
    Line line;
    std::size_t i = 0;
    auto flush = [&] {
        out.push_back(std::move(line));
        line = Line{};
    };
    while (i < paragraph.size()) {
        // The next word, and the spaces before it.
        std::size_t spaces_end = i;
        double spaces_width = 0;
        while (spaces_end < paragraph.size() && paragraph[spaces_end].space)
            spaces_width += paragraph[spaces_end++].advance;
        std::size_t word_end = spaces_end;
        double word_width = 0;
        while (word_end < paragraph.size() && !paragraph[word_end].space)
            word_width += paragraph[word_end++].advance;
        const bool line_empty = line.glyphs.empty();
        if (!line_empty && line.advance + spaces_width + word_width > width) {
            flush();
            i = spaces_end; // the break eats the spaces
            continue;
        }
        if (!line_empty)
            for (std::size_t k = i; k < spaces_end; ++k) {
                line.glyphs.push_back(paragraph[k].gid);
                line.advance += paragraph[k].advance;
            }
        for (std::size_t k = spaces_end; k < word_end; ++k) {
            // A word wider than a whole line is cut where the line ends.
            if (!line.glyphs.empty() && line.advance + paragraph[k].advance > width)
                flush();
            line.glyphs.push_back(paragraph[k].gid);
            line.advance += paragraph[k].advance;
        }
        i = word_end;
    }
    out.push_back(std::move(line));
}

// Lines and font size of the text in a box of `avail_w` x `avail_h`
// points: as it stands, shrunk until the widest line fits; and when that
// would leave the text smaller than can be read, wrapped at the largest size
// whose lines all fit. Never larger than `max_size`.
std::pair<std::vector<Line>, double> fit_text(const std::vector<std::vector<Glyph>>& paragraphs,
                                             double avail_w, double avail_h, double leading,
                                             double max_size) {
    std::vector<Line> plain;
    for (const auto& p : paragraphs) {
        Line l;
        for (const Glyph& g : p) {
            l.glyphs.push_back(g.gid);
            l.advance += g.advance;
        }
        plain.push_back(std::move(l));
    }
    const auto n = static_cast<double>(plain.size());
    double size = std::min(max_size, avail_h / (n * leading));
    double widest = 0;
    for (const Line& l : plain)
        widest = std::max(widest, l.advance);
    if (widest > 0)
        size = std::min(size, avail_w * 1000.0 / widest);
    size = std::max(size, 0.5);
    // Below this a stamp on paper or screen is no longer read; wrapping a
    // long reason beats shrinking all of it to specks.
    constexpr double readable = 6.0;
    if (size >= readable)
        return {std::move(plain), size};
    const double cap = std::min(max_size, avail_h / leading);
    for (double s = cap; s > size; s -= 0.25) {
        std::vector<Line> wrapped;
        for (const auto& p : paragraphs)
            wrap_paragraph(p, avail_w * 1000.0 / s, wrapped);
        bool fits = static_cast<double>(wrapped.size()) * s * leading <= avail_h;
        for (const Line& l : wrapped)
            fits = fits && l.advance * s / 1000.0 <= avail_w;
        if (fits)
            return {std::move(wrapped), s};
    }
    return {std::move(plain), size};
}

std::string hex4(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
    return buf;
}

std::string utf16_hex(char32_t cp) {
    if (cp >= 0x10000) {
        const char32_t v = cp - 0x10000;
        return hex4(0xD800 + static_cast<unsigned>(v >> 10)) +
               hex4(0xDC00 + static_cast<unsigned>(v & 0x3FF));
    }
    return hex4(static_cast<unsigned>(cp));
}

// Six capital letters derived from the glyph set: the same text gives the
// same tag, different subsets in one file get different ones.
std::string subset_tag(const std::map<unsigned, char32_t>& used) {
    std::uint64_t h = 1469598103934665603ULL;
    for (const auto& [gid, cp] : used) {
        h = (h ^ gid) * 1099511628211ULL;
        h = (h ^ static_cast<std::uint64_t>(cp)) * 1099511628211ULL;
    }
    std::string tag;
    for (int i = 0; i < 6; ++i) {
        tag += static_cast<char>('A' + h % 26);
        h /= 26;
    }
    return tag;
}

std::string to_unicode_cmap(const std::map<unsigned, char32_t>& used) {
    std::string s = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                    "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                    "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                    "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    std::vector<std::pair<unsigned, char32_t>> entries(used.begin(), used.end());
    for (std::size_t i = 0; i < entries.size(); i += 100) {
        const std::size_t n = std::min<std::size_t>(100, entries.size() - i);
        s += std::to_string(n) + " beginbfchar\n";
        for (std::size_t k = i; k < i + n; ++k)
            s.append("<").append(hex4(entries[k].first)).append("> <").append(utf16_hex(entries[k].second)).append(">\n");
        s += "endbfchar\n";
    }
    s += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return s;
}

} // namespace

std::vector<StampObject> build_stamp(const WidgetGeometry& g, const std::string& text,
                                     const TrueTypeFont& font,
                                     const std::function<int()>& allocate,
                                     const ObjectCrypt& crypt, const StampImage* image) {
    // Text to glyphs. One glyph per code point: the stamp holds names and a
    // date, which need no shaping, and a 1:1 map keeps the text copyable.
    std::vector<std::vector<Glyph>> paragraphs(1);
    std::map<unsigned, char32_t> used; // gid -> code point, for /W and ToUnicode
    const unsigned fallback = font.glyph(U'?');
    for (char32_t cp : utf8_to_utf32(text)) {
        if (cp == U'\n') {
            paragraphs.emplace_back();
            continue;
        }
        if (cp < 0x20 || cp == 0xFEFF || cp == 0xFFFE)
            continue;
        unsigned gid = font.glyph(cp);
        if (gid == 0) {
            // Never show .notdef; a question mark at least shows something is missing.
            gid = fallback;
            cp = U'?';
            if (gid == 0)
                continue;
        }
        used.emplace(gid, cp);
        // A no-break space joins; only a plain space breaks a line.
        paragraphs.back().push_back({gid, font.advance(gid), cp == U' '});
    }
    if (used.empty()) {
        const unsigned space = font.glyph(U' ');
        if (space)
            used.emplace(space, U' ');
    }

    // Layout: accent bar on the left, text block centred vertically, the
    // font size capped by the height and shrunk until the widest line fits.
    const double W = g.width, H = g.height;
    const double pad = std::clamp(std::min(W, H) * 0.08, 1.5, 6.0);
    const double bar = std::clamp(W * 0.025, 1.0, 4.0);
    double left = bar + pad + 1.0;
    // The image takes up to 40% of the width on the left, its aspect kept;
    // the text starts after it.
    double image_box[4] = {0, 0, 0, 0}; // x y w h
    if (image && image->width > 0 && image->height > 0) {
        const double max_w = std::max(1.0, (W - left - pad) * 0.4);
        const double max_h = std::max(1.0, H - 2 * pad);
        const double scale = std::min(max_w / image->width, max_h / image->height);
        image_box[2] = image->width * scale;
        image_box[3] = image->height * scale;
        image_box[0] = left;
        image_box[1] = (H - image_box[3]) / 2;
        left += image_box[2] + pad;
    }
    const double avail_w = std::max(1.0, W - left - pad);
    const double avail_h = std::max(1.0, H - 2 * pad);
    const double leading = 1.25;
    auto [lines, size] = fit_text(paragraphs, avail_w, avail_h, leading, 10.0);
    const auto n = static_cast<double>(lines.size());
    const double block = n * size * leading;
    const double top = H / 2 + block / 2;
    const double ascent = font.metrics().ascent / 1000.0;
    const double descent = -font.metrics().descent / 1000.0;
    // Baseline inside each line box so that ascender and descender sit centred.
    const double baseline_in_box = (size * leading - size * (ascent + descent)) / 2 + size * descent;

    std::string content = "q\n";
    content += "0.953 0.965 0.988 rg 0 0 " + pdf_number(W) + " " + pdf_number(H) + " re f\n";
    content += "0.176 0.318 0.580 rg 0 0 " + pdf_number(bar) + " " + pdf_number(H) + " re f\n";
    // A faint seal with a check mark on the right, drawn under the text.
    {
        const double r = std::min(H * 0.34, W * 0.2);
        const double cx = W - pad - r, cy = H / 2;
        const double k = 0.5523 * r; // Bezier handle length for a quarter circle
        auto p = [](double a, double b) { return pdf_number(a) + " " + pdf_number(b) + " "; };
        content += "0.800 0.847 0.925 RG " + pdf_number(std::max(0.5, r * 0.12)) + " w 1 J 1 j\n";
        content += p(cx + r, cy) + "m " + p(cx + r, cy + k) + p(cx + k, cy + r) + p(cx, cy + r) + "c " +
                   p(cx - k, cy + r) + p(cx - r, cy + k) + p(cx - r, cy) + "c " + p(cx - r, cy - k) +
                   p(cx - k, cy - r) + p(cx, cy - r) + "c " + p(cx + k, cy - r) + p(cx + r, cy - k) +
                   p(cx + r, cy) + "c S\n";
        content += p(cx - r * 0.45, cy + r * 0.02) + "m " + p(cx - r * 0.1, cy - r * 0.35) + "l " +
                   p(cx + r * 0.5, cy + r * 0.4) + "l S\n";
    }
    const double lw = std::min(0.8, std::min(W, H) / 20);
    content += "0.176 0.318 0.580 RG " + pdf_number(lw) + " w " + pdf_number(lw / 2) + " " +
               pdf_number(lw / 2) + " " + pdf_number(W - lw) + " " + pdf_number(H - lw) +
               " re S\n";
    if (image_box[2] > 0)
        content += "q " + pdf_number(image_box[2]) + " 0 0 " + pdf_number(image_box[3]) + " " +
                   pdf_number(image_box[0]) + " " + pdf_number(image_box[1]) + " cm /Im1 Do Q\n";
    content += "BT\n/F1 " + pdf_number(size) + " Tf\n0.082 0.106 0.180 rg\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const double y = top - static_cast<double>(i + 1) * size * leading + baseline_in_box;
        content += "1 0 0 1 " + pdf_number(left) + " " + pdf_number(y) + " Tm <";
        for (unsigned gid : lines[i].glyphs)
            content += hex4(gid);
        content += "> Tj\n";
    }
    content += "ET\nQ\n";

    const int xobject = allocate();
    const int type0 = allocate();
    const int cidfont = allocate();
    const int descriptor = allocate();
    const int fontfile = allocate();
    const int tounicode = allocate();
    const bool with_image = image_box[2] > 0;
    const int image_num = with_image ? allocate() : 0;
    const int mask_num = with_image && image->alpha ? allocate() : 0;
    auto ref = [](int num) { return std::to_string(num) + " 0 R"; };

    std::vector<char32_t> code_points;
    for (const auto& [gid, cp] : used)
        code_points.push_back(cp);
    const std::string program = font.subset(code_points);
    const std::string base_font = std::string("/").append(subset_tag(used)).append("+").append(font.postscript_name());

    std::string widths;
    for (const auto& [gid, cp] : used)
        widths.append(" ").append(std::to_string(gid)).append(" [").append(pdf_number(font.advance(gid))).append("]");

    const FontMetrics& fm = font.metrics();
    std::vector<StampObject> out;
    const auto& m = g.matrix;
    out.push_back({xobject,
                   stream_body(" /Type /XObject /Subtype /Form /FormType 1 /BBox [0 0 " +
                                   pdf_number(W) + " " + pdf_number(H) + "] /Matrix [" +
                                   pdf_number(m[0]) + " " + pdf_number(m[1]) + " " +
                                   pdf_number(m[2]) + " " + pdf_number(m[3]) + " " +
                                   pdf_number(m[4]) + " " + pdf_number(m[5]) +
                                   "] /Resources << /Font << /F1 " + ref(type0) + " >>" +
                                   (with_image ? " /XObject << /Im1 " + ref(image_num) + " >>" : "") +
                                   " /ProcSet [/PDF /Text" + (with_image ? " /ImageC" : "") +
                                   "] >> /Filter /FlateDecode",
                               crypt.encrypt_stream(xobject, 0, flate(content)))});
    out.push_back({type0, "<< /Type /Font /Subtype /Type0 /BaseFont " + base_font +
                              " /Encoding /Identity-H /DescendantFonts [" + ref(cidfont) +
                              "] /ToUnicode " + ref(tounicode) + " >>"});
    out.push_back({cidfont, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont " + base_font +
                                " /CIDSystemInfo << /Registry " +
                                crypt.string_token(cidfont, 0, "Adobe") + " /Ordering " +
                                crypt.string_token(cidfont, 0, "Identity") +
                                " /Supplement 0 >> /CIDToGIDMap /Identity /DW 1000 /W [" +
                                widths.substr(1) + "] /FontDescriptor " + ref(descriptor) + " >>"});
    out.push_back({descriptor,
                   "<< /Type /FontDescriptor /FontName " + base_font + " /Flags 4 /FontBBox [" +
                       std::to_string(fm.bbox[0]) + " " + std::to_string(fm.bbox[1]) + " " +
                       std::to_string(fm.bbox[2]) + " " + std::to_string(fm.bbox[3]) +
                       "] /ItalicAngle 0 /Ascent " + std::to_string(fm.ascent) + " /Descent " +
                       std::to_string(fm.descent) + " /CapHeight " + std::to_string(fm.cap_height) +
                       " /StemV 80 /FontFile2 " + ref(fontfile) + " >>"});
    out.push_back({fontfile, stream_body(" /Length1 " + std::to_string(program.size()) +
                                             " /Filter /FlateDecode",
                                         crypt.encrypt_stream(fontfile, 0, flate(program)))});
    out.push_back({tounicode, stream_body(" /Filter /FlateDecode",
                                          crypt.encrypt_stream(tounicode, 0,
                                                               flate(to_unicode_cmap(used))))});
    if (with_image) {
        const std::string size_entries =
            " /Type /XObject /Subtype /Image /Width " + std::to_string(image->width) + " /Height " +
            std::to_string(image->height) + " /BitsPerComponent 8";
        out.push_back({image_num,
                       stream_body(size_entries + " /ColorSpace " + image->color_space +
                                       (image->inverted_cmyk ? " /Decode [1 0 1 0 1 0 1 0]" : "") +
                                       (mask_num ? " /SMask " + ref(mask_num) : "") +
                                       (image->dct ? " /Filter /DCTDecode" : " /Filter /FlateDecode"),
                                   crypt.encrypt_stream(image_num, 0, image->data))});
        if (mask_num)
            out.push_back({mask_num, stream_body(size_entries + " /ColorSpace /DeviceGray /Filter /FlateDecode",
                                                 crypt.encrypt_stream(mask_num, 0, *image->alpha))});
    }
    return out;
}

} // namespace pdfsign
