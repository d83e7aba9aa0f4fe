// Tells a screen reader of a change that matters (signatures checked,
// signing finished, an error) without moving the focus.
#pragma once

#include <QString>

class QWidget;

namespace quillora {

/// Announces `text` from `source`: as an announcement where Qt has them
/// (6.8 on), else as a change of the source's accessible description, which
/// screen readers read for the widget. Does nothing for an empty text.
void announce(QWidget* source, const QString& text);

/// Signals that `widget`'s accessible name changed (a status line's text).
void name_changed(QWidget* widget);

} // namespace quillora
