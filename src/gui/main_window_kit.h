// Small building blocks shared by the parts of the main window: themed
// widgets, texts that keep their accessible names in step, and the file
// dialog filters. GUI thread only.
#pragma once

#include "themes.h"

#include <QString>

#include <initializer_list>
#include <string>
#include <utility>

class QAbstractButton;
class QCheckBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace quillora::window_kit {

inline constexpr const char* PEN = "\u270D\uFE0F";
inline constexpr const char* GLOBE = "\U0001F310";

inline QString q(const std::string& text) { return QString::fromStdString(text); }
/// The translation of `key` in the current UI language.
QString tq(const char* key);
/// A palette colour by role.
std::string color(const char* role);

/// Sets the text and the accessible name together, so screen readers read
/// what is shown.
void set_text(QLabel* label, const QString& text);
void set_text(QAbstractButton* button, const QString& text);

/// New widgets of the window, styled by name; the rules apply at their first
/// polish (when the window lays them out or shows them).
QFrame* themed_frame(QWidget* parent, const char* style);
QLabel* themed_label(QWidget* parent, const char* name, const QString& text, const char* style);
QPushButton* themed_button(QWidget* parent, const char* name, const QString& text);
QCheckBox* themed_checkbox(QWidget* parent, const char* name, const QString& text);

/// A frame of a fixed colour; the rule does not reach its children.
QFrame* plain_frame(QWidget* parent, const char* name, const char* background);

/// Style sheet of a label with a fixed background, foreground (none: the
/// inherited one) and font, plus `extra` declarations.
std::string plain_label_css(const char* background, const char* foreground,
                            const FontDescription& font, const std::string& extra = {});

/// A status label that reports a choice (or the lack of one): text and style.
void set_status(QLabel* label, const QString& text, const char* style);

/// The last part of `path`.
std::string base_name(const std::string& path);

/// "PDF files (*.pdf);;All files (*)": Qt's form of named filters, from
/// pairs of translation key and patterns.
std::string filters(std::initializer_list<std::pair<const char*, const char*>> entries);

/// The password field's text as UTF-8, leaving no unwiped copy behind.
std::string password_text(const QLineEdit* entry);

/// A horizontal layout on `parent` without margins or spacing.
QHBoxLayout* row_layout(QWidget* parent);

} // namespace quillora::window_kit
