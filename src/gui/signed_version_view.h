// "View signed version": the revision a signature covers, shown read-only in
// a preview of its own whose title and banner say it is not the document as
// it is now. The revision is read into memory and never written anywhere.
#pragma once

#include "mupdf_document.h"

#include <QDialog>

#include <cstdint>
#include <string>

class QLabel;
class QPushButton;

namespace quillora {

/// Bytes [0, end) of the file at `path`: the revision a signature whose
/// range ends at `end` signed. Throws std::runtime_error when they cannot
/// be read.
std::string read_signed_revision(const std::string& path, std::uint64_t end);

class SignedVersionView : public QDialog {
  public:
    /// `document` is the revision; `title` says which one it is.
    SignedVersionView(QWidget* parent, MupdfDocument document, const std::string& title,
                      const std::string& banner);

    /// Shows page `index` (from 0); a page MuPDF fails on leaves the image empty.
    void show_page(int index);

    /// Pixels per point of the page images.
    static constexpr double SCALE = 1.0;

    QLabel* banner_label = nullptr;
    QLabel* page_image = nullptr;
    QLabel* page_label = nullptr;
    QPushButton* prev_btn = nullptr;
    QPushButton* next_btn = nullptr;
    int current_page = 0;

  private:
    MupdfDocument document_;
};

} // namespace quillora
