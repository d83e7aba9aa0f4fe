// A PDF opened with MuPDF, for showing its pages on screen. MuPDF's headers
// stay out of here so that widgets including this do not pull them in.
#pragma once

#include "pdfsign/error.h"

#include <QImage>

#include <memory>
#include <stdexcept>
#include <string>

namespace quillora {

/// A failure reported by MuPDF; what() carries MuPDF's own message, kind()
/// what it is about when that is known (a document that cannot be opened:
/// NotPdf, Damaged, NeedsPassword or FileUnreadable).
class MupdfError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
    MupdfError(pdfsign::ErrorKind kind, const std::string& message)
        : std::runtime_error(message), kind_(kind) {}
    pdfsign::ErrorKind kind() const noexcept { return kind_; }

  private:
    pdfsign::ErrorKind kind_ = pdfsign::ErrorKind::Other;
};

/// Size of a page as displayed (rotation and crop box applied), in points.
struct PageSize {
    double width = 0.0;
    double height = 0.0;
};

/// One rendered page: the image, and the size in points of the page it shows.
struct RenderedPage {
    QImage image; // opaque 32-bit RGB (Format_RGB32), white where the page draws nothing
    PageSize size;
};

/// An open document with its own MuPDF context. Not thread-safe: use one
/// object from one thread. Every MuPDF failure surfaces as MupdfError.
class MupdfDocument {
  public:
    /// Opens `path` (UTF-8) and counts its pages. A document that needs a
    /// password is opened with `password` (the user's or the owner's):
    /// without one it is refused (kind NeedsPassword), with a wrong one too
    /// (kind DocumentPasswordWrong); any other file MuPDF cannot open is
    /// judged by unopenable_pdf_kind.
    explicit MupdfDocument(const std::string& path, const std::string* password = nullptr);
    /// Opens a PDF held in memory (an earlier revision of a signed file,
    /// say), never written anywhere; `description` names it in messages.
    static MupdfDocument from_bytes(std::string bytes, const std::string& description);
    ~MupdfDocument();
    MupdfDocument(MupdfDocument&&) noexcept;
    MupdfDocument& operator=(MupdfDocument&&) noexcept;
    MupdfDocument(const MupdfDocument&) = delete;
    MupdfDocument& operator=(const MupdfDocument&) = delete;

    int page_count() const noexcept;

    /// The page's bounds as displayed, in points (MuPDF's page bounds:
    /// rotation and crop box applied, origin at the displayed upper-left).
    PageSize page_size(int index) const;

    /// Renders page `index` (from 0) at `scale` pixels per point into an
    /// opaque RGB image whose upper-left pixel is the displayed page's
    /// upper-left corner. The image is in the screen's native format, so it
    /// becomes a QPixmap without a conversion pass. Throws MupdfError for an index out of range, for a page that
    /// MuPDF fails on, and for an image too large to hold.
    RenderedPage render_page(int index, double scale) const;

  private:
    MupdfDocument();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace quillora
