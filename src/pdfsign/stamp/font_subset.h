// A TrueType font for the signature stamp: glyph lookup, metrics, and a
// subset of the font program to embed. HarfBuzz stays inside the .cpp.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pdfsign {

/// Metrics for the PDF font descriptor, in 1/1000 em.
struct FontMetrics {
    int bbox[4] = {0, 0, 0, 0};
    int ascent = 0;
    int descent = 0;
    int cap_height = 0;
};

class TrueTypeFont {
  public:
    /// Loads a TrueType (glyf) font. Throws Error when the file is missing,
    /// not a font, or its licence (OS/2 fsType) forbids embedding or
    /// subsetting.
    explicit TrueTypeFont(const std::filesystem::path& path);
    ~TrueTypeFont();
    TrueTypeFont(const TrueTypeFont&) = delete;
    TrueTypeFont& operator=(const TrueTypeFont&) = delete;

    /// PostScript name, e.g. "DejaVuSans".
    const std::string& postscript_name() const { return ps_name_; }
    const FontMetrics& metrics() const { return metrics_; }
    /// Glyph of a code point; 0 when the font has none.
    unsigned glyph(char32_t code_point) const;
    /// Advance width of a glyph in 1/1000 em.
    double advance(unsigned glyph) const;
    /// A font program holding only the glyphs of `code_points`, every glyph
    /// keeping its index (so a CID font can map CID = GID).
    std::string subset(const std::vector<char32_t>& code_points) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string ps_name_;
    FontMetrics metrics_;
};

/// The stamp font of this platform: DejaVu Sans on Linux, a system TrueType
/// font with wide coverage on macOS. Throws Error naming the places looked
/// at when none is installed.
std::filesystem::path find_stamp_font();

} // namespace pdfsign
