// The position picker: a modal page preview of a PDF on which the user clicks
// where the signature box goes.
#pragma once

#include "config.h"
#include "field_list.h"
#include "keyboard_placement.h"
#include "placement.h"

#include <QPixmap>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QDialog;
class QGraphicsRectItem;
class QGraphicsScene;
class QGraphicsView;
class QLabel;
class QPoint;
class QWidget;

namespace quillora {

class MupdfDocument;

/// Opens the picker for `pdf_path` with the default box size and returns the
/// chosen box, or nothing when the user cancelled or closed the window. The
/// call returns when the dialog has ended; events go on being processed
/// meanwhile. A file MuPDF cannot open, and a document whose first page
/// cannot be shown (no pages at all, say, of kind Damaged), throw MupdfError.
/// With `stamp_image` (a PNG or JPEG), the box outline previews the stamp:
/// the image on its left, grey lines where the text goes.
std::optional<SelectedPosition> select_signature_position(const std::string& pdf_path,
                                                          QWidget* parent = nullptr,
                                                          const std::optional<std::string>& stamp_image = std::nullopt);

/// The picker dialog. The constructor opens the document; show() builds the
/// window, runs it application-modal and closes the document again. Fields
/// are readable for inspection; only the dialog writes them. GUI thread only.
class PDFPositionSelector {
  public:
    /// Opens the document and counts its pages; no window exists yet.
    /// Throws MupdfError when MuPDF cannot open the file.
    PDFPositionSelector(std::string pdf_path, QWidget* parent = nullptr,
                        double signature_width = SIGNATURE_WIDTH,
                        double signature_height = SIGNATURE_HEIGHT);
    ~PDFPositionSelector();
    PDFPositionSelector(const PDFPositionSelector&) = delete;
    PDFPositionSelector& operator=(const PDFPositionSelector&) = delete;

    /// Builds the window, shows page 1 at 100%, waits until the user has
    /// clicked a position, cancelled or closed the window, then closes the
    /// document and returns the position (nothing unless clicked). Throws
    /// MupdfError, before the window is shown, when the first page cannot be
    /// rendered; the document is closed then too. A page that cannot be
    /// rendered after a page or zoom change does not end the dialog: the
    /// canvas stays empty, the status line shows the error and paging and
    /// zooming go on working. Call it once.
    std::optional<SelectedPosition> show();

    // State.
    std::string pdf_path;
    QPointer<QWidget> parent;
    double sig_width;
    double sig_height;
    std::unique_ptr<MupdfDocument> doc; // open from construction until show() ends
    int num_pages = 0;
    int current_page = 0;
    double zoom_factor = 1.0;
    double preview_scale = 1.0; // logical pixels of the page image per point
    double page_width = 0.0;    // points, page as displayed
    double page_height = 0.0;
    std::optional<SelectedPosition> selected_position;
    QPixmap photo;              // the page image on the canvas
    QPixmap stamp_preview;      // the signature image shown in the box outline; null: none
    bool page_shown = false;    // false while the current page failed to render
    /// The document's empty signature fields, outlined on their pages; a
    /// click inside one chooses it. Read on a worker from construction on
    /// (a large file must not hold up the first preview), outlined once
    /// they arrive; none when the signing library cannot read the document.
    std::vector<FieldBox> fields;
    /// True once the fields have arrived.
    bool fields_read = false;
    /// Test seam: called on the GUI thread once the fields have arrived (and
    /// are outlined when the page shows).
    std::function<void()> fields_read_hook;

    // Widgets, built by show(); the window owns them.
    QPointer<QDialog> window;
    QGraphicsView* canvas = nullptr;
    QLabel* page_var = nullptr;
    QLabel* zoom_var = nullptr;
    QLabel* status_var = nullptr;
    /// The box as the keyboard placed it on the page shown; hidden until an
    /// arrow key or Return shows it.
    KeyboardBox keyboard_box;

  private:
    friend class CanvasInput; // routes the canvas's mouse, wheel and key events here

    void _build_window();
    void _prev_page();
    void _next_page();
    void _zoom_in();
    void _zoom_out();
    /// Shows `page` (nothing beyond the first or last page) or renders at
    /// `zoom` (nothing when unchanged), reporting a page that fails.
    void _go_to_page(int page);
    void _set_zoom(double zoom);
    void _confirm();
    void _cancel();
    void _on_click(const QPoint& viewport_pos);
    void _on_motion(const QPoint& viewport_pos);
    void _on_mousewheel(int delta);
    /// A key on the page view; false when it is not one of the picker's.
    bool _on_key(int key, Qt::KeyboardModifiers modifiers);
    void _show_keyboard_box();
    void _describe_box();
    void _render_page();
    void _rerender_or_report();
    void _draw_preview_rect(double cx, double cy);
    void _fields_arrived(std::vector<FieldBox> found);

    QGraphicsScene* scene_ = nullptr;
    QGraphicsRectItem* preview_rect_ = nullptr;
    // Texts the dialog may show later, looked up once when it is built.
    QString text_click_to_place_;
    QString text_click_first_;
    QString text_error_;
    // The field read's way back: expired once the picker is gone.
    struct Link {
        PDFPositionSelector* self;
    };
    std::shared_ptr<Link> link_;
};

} // namespace quillora
