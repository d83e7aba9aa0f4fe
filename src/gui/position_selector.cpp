#include "position_selector.h"

#include "document_password_dialog.h"
#include "field_overlay.h"
#include "logging.h"
#include "mupdf_document.h"
#include "signature_check.h"
#include "translations.h"

#include <QAbstractSlider>
#include <QCheckBox>
#include <QDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPen>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace quillora {

namespace {

// The picker's one colour of its own: canvas background, hint text and hover
// outline.
const QColor GREY(0xBE, 0xBE, 0xBE);

QString qt(std::string_view key) { return QString::fromStdString(t(key)); }

// A width of "n characters" means n times the width of the digit 0 in the
// widget's font, so the controls keep their size whatever the theme's font.
int char_width(const QWidget* w, int chars) {
    return chars * QFontMetrics(w->font()).horizontalAdvance(QLatin1Char('0'));
}

// A button whose text area is a fixed number of characters wide, with the
// style's own padding and border around it.
class CharWidthButton : public QPushButton {
  public:
    CharWidthButton(const QString& text, int chars, QWidget* parent)
        : QPushButton(text, parent), chars_(chars) {
        setAutoDefault(false); // Return must not page or zoom
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        ensurePolished();
        QStyleOptionButton option;
        initStyleOption(&option);
        // Styles widen any labelled button to a minimum width; the text is
        // left out so that only our character width counts.
        option.text.clear();
        const QSize content(char_width(this, chars_), QFontMetrics(font()).height());
        return style()->sizeFromContents(QStyle::CT_PushButton, &option, content, this);
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

  private:
    int chars_;
};

// A label a fixed number of characters wide, its text centred.
class CharWidthLabel : public QLabel {
  public:
    CharWidthLabel(int chars, QWidget* parent) : QLabel(parent), chars_(chars) {
        setAlignment(Qt::AlignCenter);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    }
    QSize sizeHint() const override {
        ensurePolished();
        QSize hint = QLabel::sizeHint();
        const QMargins m = contentsMargins();
        hint.setWidth(char_width(this, chars_) + m.left() + m.right() + 2 * margin());
        return hint;
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

  private:
    int chars_;
};

QPushButton* plain_button(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setAutoDefault(false);
    return button;
}

// Adds `widget` to `row` with fixed space before and after it.
void add_spaced(QHBoxLayout* row, QWidget* widget, int before, int after) {
    if (before > 0)
        row->addSpacing(before);
    row->addWidget(widget);
    if (after > 0)
        row->addSpacing(after);
}

} // namespace

// Hands the canvas's input to the picker's handlers.
class CanvasInput : public QObject {
  public:
    CanvasInput(PDFPositionSelector* selector, QObject* parent) : QObject(parent), selector_(selector) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton)
                return false;
            selector_->_on_click(mouse->position().toPoint());
            return true;
        }
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            return selector_->_on_key(key->key(), key->modifiers());
        }
        case QEvent::ShortcutOverride: {
            // Return and Escape belong to the view while it has the focus,
            // not to the dialog's default handling.
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
                event->accept();
                return true;
            }
            return false;
        }
        case QEvent::MouseMove:
            selector_->_on_motion(static_cast<QMouseEvent*>(event)->position().toPoint());
            return false;
        case QEvent::Wheel: {
            const QPoint delta = static_cast<QWheelEvent*>(event)->angleDelta();
            // A purely sideways gesture keeps the view's own horizontal scrolling.
            if (delta.y() == 0 && delta.x() != 0)
                return false;
            selector_->_on_mousewheel(delta.y());
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
        }
    }

  private:
    PDFPositionSelector* selector_;
};

std::optional<SelectedPosition> select_signature_position(const std::string& pdf_path, QWidget* parent,
                                                          const std::optional<std::string>& stamp_image) {
    PDFPositionSelector selector(pdf_path, parent);
    // An image that does not load previews nothing; signing reports it.
    if (stamp_image)
        selector.stamp_preview = QPixmap(QString::fromStdString(*stamp_image));
    return selector.show();
}

PDFPositionSelector::PDFPositionSelector(std::string pdf_path_, QWidget* parent_, double signature_width,
                                         double signature_height)
    : pdf_path(std::move(pdf_path_)), parent(parent_), sig_width(signature_width),
      sig_height(signature_height), doc(std::make_unique<MupdfDocument>(pdf_path, held_document_password(pdf_path).get())),
      num_pages(doc->page_count()), link_(std::make_shared<Link>(Link{this})) {
    start_field_read(pdf_path, [link = std::weak_ptr<Link>(link_)](std::vector<FieldBox> found) {
        if (const auto alive = link.lock())
            alive->self->_fields_arrived(std::move(found));
    });
}

PDFPositionSelector::~PDFPositionSelector() {
    link_.reset();
    delete window.data();
}

void PDFPositionSelector::_fields_arrived(std::vector<FieldBox> found) {
    fields = std::move(found);
    fields_read = true;
    if (scene_ && page_shown)
        add_field_outlines(scene_, fields, current_page, page_height, preview_scale);
    if (fields_read_hook)
        fields_read_hook();
}

std::optional<SelectedPosition> PDFPositionSelector::show() {
    if (!doc)
        throw std::logic_error("the position picker has already been shown");

    // However show() ends -- a position, no position, or the first page
    // failing to render -- the window goes and the document is closed.
    struct Teardown {
        PDFPositionSelector* self;
        ~Teardown() {
            delete self->window.data();
            self->canvas = nullptr;
            self->page_var = self->zoom_var = self->status_var = nullptr;
            self->scene_ = nullptr;
            self->preview_rect_ = nullptr;
            self->photo = QPixmap();
            self->page_shown = false;
            self->doc.reset();
        }
    } teardown{this};

    // A document without pages, or a first page MuPDF fails on, ends here,
    // before the window is shown and takes the input.
    if (num_pages == 0)
        throw MupdfError(pdfsign::ErrorKind::Damaged, "the document has no pages");
    _build_window();
    _render_page();
    // Once shown (a dialog gives its first button the focus as it shows).
    QTimer::singleShot(0, canvas, [view = canvas] { view->setFocus(Qt::OtherFocusReason); });
    window->exec();
    return selected_position;
}

void PDFPositionSelector::_build_window() {
    auto* dialog = new QDialog(parent.data());
    window = dialog;
    dialog->setObjectName("position_selector");
    dialog->setWindowTitle(qt("select_signature_position"));
    dialog->resize(900, 700);
    dialog->setWindowModality(Qt::ApplicationModal);
    // Every text is fixed now, in the language in force as the dialog opens.
    text_click_to_place_ = qt("click_to_place");
    text_click_first_ = qt("click_to_place_first");
    text_error_ = qt("error");
    // Closing through the window manager (and Escape) rejects: no position.
    QObject::connect(dialog, &QDialog::rejected, dialog, [this] { selected_position.reset(); });

    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Control bar.
    // Plain QFrames are the containers the application's styles dress.
    auto* bar = new QFrame(dialog);
    bar->setObjectName("control_bar");
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(0);

    auto* page_caption = new QLabel(qt("page_label"), bar);
    page_caption->setObjectName("page_caption");
    row->addWidget(page_caption);

    auto* prev_btn = new CharWidthButton(QStringLiteral("◀"), 3, bar);
    prev_btn->setObjectName("prev_btn");
    prev_btn->setAccessibleName(qt("picker_prev_page"));
    add_spaced(row, prev_btn, 2, 2);

    page_var = new CharWidthLabel(10, bar);
    page_var->setObjectName("page_label");
    row->addWidget(page_var);

    auto* next_btn = new CharWidthButton(QStringLiteral("▶"), 3, bar);
    next_btn->setObjectName("next_btn");
    next_btn->setAccessibleName(qt("picker_next_page"));
    add_spaced(row, next_btn, 2, 2);

    auto* zoom_caption = new QLabel(QStringLiteral("   ") + qt("zoom"), bar);
    zoom_caption->setObjectName("zoom_caption");
    add_spaced(row, zoom_caption, 20, 5);

    auto* zoom_out_btn = new CharWidthButton(QStringLiteral("-"), 3, bar);
    zoom_out_btn->setObjectName("zoom_out_btn");
    zoom_out_btn->setAccessibleName(qt("picker_zoom_out"));
    add_spaced(row, zoom_out_btn, 2, 2);

    zoom_var = new CharWidthLabel(6, bar);
    zoom_var->setObjectName("zoom_label");
    row->addWidget(zoom_var);

    auto* zoom_in_btn = new CharWidthButton(QStringLiteral("+"), 3, bar);
    zoom_in_btn->setObjectName("zoom_in_btn");
    zoom_in_btn->setAccessibleName(qt("picker_zoom_in"));
    add_spaced(row, zoom_in_btn, 2, 2);

    auto* hint = new QLabel(QStringLiteral("   ") + text_click_to_place_, bar);
    hint->setObjectName("hint_label");
    // A style sheet rather than the palette, so that the application's label
    // rules (which set a colour) do not override the grey.
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(GREY.name()));
    // The hint gives way first when the window is narrow: the status line
    // below says the same.
    hint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    add_spaced(row, hint, 20, 20);

    row->addStretch(1);

    auto* confirm_btn = plain_button(qt("confirm"), bar);
    confirm_btn->setObjectName("confirm_btn");
    add_spaced(row, confirm_btn, 5, 5);

    auto* cancel_btn = plain_button(qt("cancel"), bar);
    cancel_btn->setObjectName("cancel_btn");
    row->addWidget(cancel_btn);

    outer->addWidget(bar);

    // Preview. The view never scales: zoom renders the page afresh, so scene
    // coordinates are logical pixels, points x preview_scale.
    scene_ = new QGraphicsScene(dialog);
    canvas = new QGraphicsView(scene_, dialog);
    canvas->setObjectName("canvas");
    canvas->setBackgroundBrush(GREY);
    canvas->setAlignment(Qt::AlignLeft | Qt::AlignTop); // page image at the canvas origin
    canvas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    canvas->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    canvas->setInteractive(false);
    // Paging and zooming keep the view's upper-left scroll position (clamped
    // to the new page) instead of re-centring it.
    canvas->setTransformationAnchor(QGraphicsView::NoAnchor);
    canvas->setResizeAnchor(QGraphicsView::NoAnchor);
    canvas->setDragMode(QGraphicsView::NoDrag);
    canvas->viewport()->setMouseTracking(true);
    auto* input = new CanvasInput(this, dialog);
    canvas->viewport()->installEventFilter(input);
    // The view takes the keyboard too: Tab reaches it, and it is where the
    // dialog starts, so the keys work at once.
    canvas->installEventFilter(input);
    canvas->setFocusPolicy(Qt::StrongFocus);
    canvas->setAccessibleName(qt("picker_view_name"));
    // The focus must show whatever the theme: a frame in the highlight
    // colour while the view has it.
    canvas->setStyleSheet(QStringLiteral("QGraphicsView#canvas { border: 2px solid transparent; }"
                                         "QGraphicsView#canvas:focus { border: 2px solid palette(highlight); }"));

    auto* preview = new QFrame(dialog);
    preview->setObjectName("preview_frame");
    auto* preview_layout = new QVBoxLayout(preview);
    preview_layout->setContentsMargins(0, 0, 0, 0);
    preview_layout->addWidget(canvas);
    auto* preview_row = new QVBoxLayout;
    preview_row->setContentsMargins(10, 10, 10, 10);
    preview_row->addWidget(preview);
    outer->addLayout(preview_row, 1);

    // Status line.
    status_var = new QLabel(text_click_to_place_, dialog);
    status_var->setObjectName("status_label");
    status_var->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    auto* status_row = new QVBoxLayout;
    status_row->setContentsMargins(10, 5, 10, 5);
    // The same page counted from the end, for documents of other lengths
    // signed in the same run; ticking it shows the last page. Below the
    // preview, where its text does not widen the tool bar.
    auto* last_page_cb = new QCheckBox(qt("page_from_end"), dialog);
    last_page_cb->setObjectName("last_page_cb");
    status_row->addWidget(last_page_cb);
    QObject::connect(last_page_cb, &QCheckBox::toggled, dialog, [this](bool on) {
        if (on)
            _go_to_page(num_pages - 1);
    });
    status_row->addWidget(status_var);
    outer->addLayout(status_row);

    QObject::connect(prev_btn, &QPushButton::clicked, dialog, [this] { _prev_page(); });
    QObject::connect(next_btn, &QPushButton::clicked, dialog, [this] { _next_page(); });
    QObject::connect(zoom_out_btn, &QPushButton::clicked, dialog, [this] { _zoom_out(); });
    QObject::connect(zoom_in_btn, &QPushButton::clicked, dialog, [this] { _zoom_in(); });
    QObject::connect(confirm_btn, &QPushButton::clicked, dialog, [this] { _confirm(); });
    QObject::connect(cancel_btn, &QPushButton::clicked, dialog, [this] { _cancel(); });
}

void PDFPositionSelector::_render_page() {
    const double scale = render_scale(zoom_factor);
    // Rendered at the screen's pixel density and tagged with it, so the image
    // is sharp while its logical size -- and the click maths -- stay in
    // points x scale.
    const qreal ratio = canvas ? canvas->devicePixelRatioF() : 1.0;
    // The old page goes before the new one is rendered, so that no more than
    // one page image is ever held. Should rendering fail, the canvas stays
    // empty and the page and zoom texts already follow the user's step.
    scene_->clear();
    preview_rect_ = nullptr;
    photo = QPixmap();
    page_shown = false;
    page_width = page_height = 0.0;
    page_var->setText(QString::fromStdString(page_text(current_page, num_pages)));
    zoom_var->setText(QString::fromStdString(zoom_text(zoom_factor)));
    RenderedPage rendered = doc->render_page(current_page, scale * ratio);

    photo = QPixmap::fromImage(std::move(rendered.image));
    photo.setDevicePixelRatio(ratio);
    preview_scale = scale;
    page_width = rendered.size.width;
    page_height = rendered.size.height;

    scene_->addPixmap(photo)->setPos(0, 0);
    scene_->setSceneRect(QRectF(QPointF(0, 0), photo.deviceIndependentSize()));
    add_field_outlines(scene_, fields, current_page, page_height, preview_scale);
    page_shown = true;
    _show_keyboard_box();
}

// After a page or zoom change a page that cannot be rendered must not take
// the dialog down: the canvas is emptied, the page and zoom texts still
// follow the user's step (so they can page on past a broken page), and the
// status line says what went wrong. Clicks do nothing until a page shows.
void PDFPositionSelector::_rerender_or_report() {
    const bool was_failing = !page_shown;
    try {
        _render_page();
        if (was_failing)
            status_var->setText(text_click_to_place_);
    } catch (const std::exception& e) {
        log_warning(std::string("Cannot render page ") + std::to_string(current_page + 1) + ": " + e.what());
        scene_->setSceneRect(QRectF(0, 0, 1, 1));
        status_var->setText(text_error_ + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
}

void PDFPositionSelector::_prev_page() { _go_to_page(current_page - 1); }
void PDFPositionSelector::_next_page() { _go_to_page(current_page + 1); }

void PDFPositionSelector::_go_to_page(int page) {
    if (page < 0 || page >= num_pages)
        return;
    current_page = page;
    selected_position.reset();
    _rerender_or_report();
}

void PDFPositionSelector::_zoom_in() { _set_zoom(zoom_in_step(zoom_factor)); }
void PDFPositionSelector::_zoom_out() { _set_zoom(zoom_out_step(zoom_factor)); }

void PDFPositionSelector::_set_zoom(double zoom) {
    if (zoom == zoom_factor)
        return;
    zoom_factor = zoom;
    _rerender_or_report();
}

// A click closes the dialog at once, so Confirm normally finds no position;
// it only reminds the user what to do.
void PDFPositionSelector::_confirm() {
    if (selected_position) {
        window->accept();
        return;
    }
    status_var->setText(text_click_first_);
}

void PDFPositionSelector::_cancel() {
    selected_position.reset();
    window->reject();
}

void PDFPositionSelector::_on_click(const QPoint& viewport_pos) {
    if (!page_shown)
        return;
    const QPointF c = canvas->mapToScene(viewport_pos);
    if (const FieldBox* field = field_at(fields, current_page, c.x(), c.y(), page_height, preview_scale)) {
        selected_position = position_for_field(*field);
        log_debug("Signature field chosen: " + field->name);
        window->accept();
        return;
    }
    // A page smaller than the box takes it shrunk, as the signing does.
    const BoxSize box = fit_box_to_page(sig_width, sig_height, page_width, page_height);
    selected_position = position_from_click(c.x(), c.y(), preview_scale, page_width, page_height,
                                            box.width, box.height, current_page);
    if (const auto* last_page = window->findChild<QCheckBox*>("last_page_cb"); last_page && last_page->isChecked())
        selected_position = counted_from_end(*selected_position, num_pages);
    log_debug("Signature position chosen: page " + std::to_string(selected_position->page + 1) +
              ", x " + std::to_string(selected_position->x) + ", y " + std::to_string(selected_position->y));
    window->accept();
}

void PDFPositionSelector::_on_motion(const QPoint& viewport_pos) {
    // A box the keyboard placed stays where it is until a click.
    if (selected_position || !page_shown || keyboard_box.shown)
        return;
    const QPointF c = canvas->mapToScene(viewport_pos);
    // Over a field the field itself is what a click chooses: no new box.
    if (field_at(fields, current_page, c.x(), c.y(), page_height, preview_scale)) {
        delete preview_rect_;
        preview_rect_ = nullptr;
        return;
    }
    _draw_preview_rect(c.x(), c.y());
}

void PDFPositionSelector::_draw_preview_rect(double cx, double cy) {
    delete preview_rect_; // removes it from the scene
    QPen pen(GREY);
    pen.setWidth(1);
    pen.setCosmetic(true);
    pen.setDashPattern({2.0, 2.0});
    // Deliberately not confined to the page: near the edges it shows how far
    // the box would reach before the click pulls it back.
    const BoxSize box = fit_box_to_page(sig_width, sig_height, page_width, page_height);
    const double w = box.width * preview_scale, h = box.height * preview_scale;
    preview_rect_ = scene_->addRect(QRectF(cx, cy, w, h), pen);
    if (stamp_preview.isNull())
        return;
    // The stamp's own proportions: its padding and accent bar, then the image
    // in up to 40% of the width, the text beside it.
    const double pad = std::clamp(std::min(box.width, box.height) * 0.08, 1.5, 6.0) * preview_scale;
    const double left = (std::clamp(box.width * 0.025, 1.0, 4.0) + 1.0) * preview_scale + pad;
    const QSize room(std::max(1, static_cast<int>((w - left - pad) * 0.4)), std::max(1, static_cast<int>(h - 2 * pad)));
    const qreal ratio = canvas ? canvas->devicePixelRatioF() : 1.0;
    QPixmap image = stamp_preview.scaled(room * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image.setDevicePixelRatio(ratio);
    const QSizeF shown = image.deviceIndependentSize();
    auto* picture = new QGraphicsPixmapItem(image, preview_rect_);
    picture->setPos(cx + left, cy + (h - shown.height()) / 2);
    const double text_x = cx + left + shown.width() + pad;
    for (int line = 0; line < 2; ++line) {
        auto* bar = new QGraphicsRectItem(text_x, cy + h * (0.35 + 0.2 * line), (cx + w - pad - text_x) * (line ? 0.6 : 0.9),
                                          std::max(1.0, h * 0.08), preview_rect_);
        bar->setPen(Qt::NoPen);
        bar->setBrush(GREY.lighter(130));
    }
}

// Only the sign of the delta counts: one step of the vertical scroll bar per
// wheel event, up for a positive delta and down otherwise.
void PDFPositionSelector::_on_mousewheel(int delta) {
    canvas->verticalScrollBar()->triggerAction(delta > 0 ? QAbstractSlider::SliderSingleStepSub
                                                         : QAbstractSlider::SliderSingleStepAdd);
}

} // namespace quillora
