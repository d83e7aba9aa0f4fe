// The position picker by keyboard: keys become steps of the pure keyboard
// model (keyboard_placement), and the view draws and describes the box it
// gives. A screen reader hears the box's place each time it changes.
#include "logging.h"
#include "position_selector.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDialog>
#include <QGraphicsRectItem>
#include <QGraphicsView>
#include <QLabel>

namespace quillora {

namespace {

std::optional<PickerKey> picker_key_of(int key) {
    switch (key) {
    case Qt::Key_Left: return PickerKey::Left;
    case Qt::Key_Right: return PickerKey::Right;
    case Qt::Key_Up: return PickerKey::Up;
    case Qt::Key_Down: return PickerKey::Down;
    case Qt::Key_PageUp: return PickerKey::PageUp;
    case Qt::Key_PageDown: return PickerKey::PageDown;
    case Qt::Key_Home: return PickerKey::Home;
    case Qt::Key_End: return PickerKey::End;
    case Qt::Key_Plus:
    case Qt::Key_Equal: return PickerKey::ZoomIn; // "+" without Shift on many layouts
    case Qt::Key_Minus: return PickerKey::ZoomOut;
    case Qt::Key_Return:
    case Qt::Key_Enter: return PickerKey::Place;
    case Qt::Key_Escape: return PickerKey::Cancel;
    default: return std::nullopt;
    }
}

} // namespace

bool PDFPositionSelector::_on_key(int key, Qt::KeyboardModifiers modifiers) {
    const std::optional<PickerKey> picker = picker_key_of(key);
    if (!picker)
        return false;
    const BoxSize size = fit_box_to_page(sig_width, sig_height, page_width, page_height);
    KeyboardBox box = keyboard_box;
    box.page = current_page;
    const PickerStep step = picker_key(box, *picker, modifiers & Qt::ShiftModifier, num_pages, page_width,
                                       page_height, size.width, size.height);
    switch (step.action) {
    case PickerAction::None: break;
    case PickerAction::Moved:
        keyboard_box = step.box;
        _show_keyboard_box();
        break;
    case PickerAction::Paged:
        keyboard_box = step.box;
        _go_to_page(step.box.page); // renders, then shows the box clamped to the new page
        break;
    case PickerAction::ZoomIn: _zoom_in(); break;
    case PickerAction::ZoomOut: _zoom_out(); break;
    case PickerAction::Place: {
        if (!page_shown)
            break;
        selected_position = placed_position(keyboard_box, size.width, size.height);
        if (const auto* last_page = window->findChild<QCheckBox*>("last_page_cb"); last_page && last_page->isChecked())
            selected_position = counted_from_end(*selected_position, num_pages);
        log_debug("Signature position chosen by keyboard: page " + std::to_string(selected_position->page + 1) +
                  ", x " + std::to_string(selected_position->x) + ", y " + std::to_string(selected_position->y));
        window->accept();
        break;
    }
    case PickerAction::Cancel: _cancel(); break;
    }
    return true;
}

// Draws the keyboard's box on the page shown (clamped to it: the page may
// be another size than the one it was moved on) and keeps it in view.
void PDFPositionSelector::_show_keyboard_box() {
    if (keyboard_box.shown && page_shown && canvas) {
        const BoxSize size = fit_box_to_page(sig_width, sig_height, page_width, page_height);
        keyboard_box = clamp_to_page(keyboard_box, page_width, page_height, size.width, size.height);
        keyboard_box.page = current_page;
        const double cx = keyboard_box.x * preview_scale;
        const double cy = (page_height - keyboard_box.y - size.height) * preview_scale;
        _draw_preview_rect(cx, cy);
        canvas->ensureVisible(QRectF(cx, cy, size.width * preview_scale, size.height * preview_scale), 20, 20);
    }
    _describe_box();
}

void PDFPositionSelector::_describe_box() {
    if (!canvas)
        return;
    const BoxSize size = fit_box_to_page(sig_width, sig_height, page_width, page_height);
    const QString text = QString::fromStdString(
        box_description(keyboard_box, current_page, num_pages, size.width, size.height));
    if (canvas->accessibleDescription() == text)
        return;
    canvas->setAccessibleDescription(text);
    // Sighted keyboard users read the same in the status line.
    if (keyboard_box.shown && status_var)
        status_var->setText(text);
    QAccessibleEvent changed(canvas, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
}

} // namespace quillora
