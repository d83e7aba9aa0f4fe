/*
 * Gives a read-only view of the bytes a signature covered: read_signed_revision reads that prefix
 * of the file, and the dialog owns the MupdfDocument built from it. Pages are shown one at a time
 * at a fixed scale, with previous and next buttons.
 */
#include "signed_version_view.h"

#include "logging.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <fstream>
#include <stdexcept>

namespace quillora {

// Reads exactly end bytes from the start of the file; end 0 yields an empty string.
std::string read_signed_revision(const std::string& path, std::uint64_t end) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    // The buffer is sized in advance, so a file that is too short shows up in gcount.
    std::string bytes(static_cast<std::size_t>(end), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(end));
    // Example: a file of 9000 bytes with end 9500 reads only 9000 bytes and throws.
    if (static_cast<std::uint64_t>(in.gcount()) != end)
        throw std::runtime_error(path + " is shorter than the signed revision");
    return bytes;
}

SignedVersionView::SignedVersionView(QWidget* parent, MupdfDocument document, const std::string& title,
                                     const std::string& banner)
    : QDialog(parent), document_(std::move(document)) {
    setObjectName("signed_version_view");
    setWindowTitle(QString::fromStdString(title));
    resize(700, 640);
    auto* layout = new QVBoxLayout(this);
    banner_label = new QLabel(QString::fromStdString(banner), this);
    banner_label->setObjectName("signed_version_banner");
    banner_label->setWordWrap(true);
    banner_label->setStyleSheet(QStringLiteral("QLabel { background-color: #FEF3C7; color: #92400E; padding: 6px; }"));
    layout->addWidget(banner_label);
    auto* scroll = new QScrollArea(this);
    page_image = new QLabel(scroll);
    page_image->setObjectName("signed_version_page");
    page_image->setAlignment(Qt::AlignCenter);
    scroll->setWidget(page_image);
    // With this set, the label takes the area's size, so a small page stays centred.
    scroll->setWidgetResizable(true);
    layout->addWidget(scroll, 1);
    auto* row = new QHBoxLayout;
    prev_btn = new QPushButton(QStringLiteral("\u25C0"), this);
    next_btn = new QPushButton(QStringLiteral("\u25B6"), this);
    page_label = new QLabel(this);
    row->addStretch(1);
    row->addWidget(prev_btn);
    row->addWidget(page_label);
    row->addWidget(next_btn);
    row->addStretch(1);
    layout->addLayout(row);
    // The buttons may pass -1 or the page count; show_page ignores such indices.
    QObject::connect(prev_btn, &QPushButton::clicked, this, [this] { show_page(current_page - 1); });
    QObject::connect(next_btn, &QPushButton::clicked, this, [this] { show_page(current_page + 1); });
    show_page(0);
}

void SignedVersionView::show_page(int index) {
    const int pages = document_.page_count();
    // Out-of-range requests, including those for a document without pages, change nothing, not
    // even current_page.
    if (pages <= 0 || index < 0 || index >= pages)
        return;
    current_page = index;
    try {
        page_image->setPixmap(QPixmap::fromImage(document_.render_page(index, SCALE).image));
    } catch (const MupdfError& error) {
        log_warning(std::string("Cannot show a page of the signed version: ") + error.what());
        // A failed page leaves the image empty, but the label and buttons below still move to that
        // page.
        page_image->clear();
    }
    // Shown from 1, e.g. index 1 of 5 pages reads "2 / 5".
    page_label->setText(QStringLiteral("%1 / %2").arg(index + 1).arg(pages));
    prev_btn->setEnabled(index > 0);
    next_btn->setEnabled(index + 1 < pages);
}

} // namespace quillora
