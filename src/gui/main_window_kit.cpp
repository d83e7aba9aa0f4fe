/*
 * Widget helpers for the window. Each themed constructor creates a widget owned by its Qt parent,
 * sets its object name (where one is given) and an accessible name equal to its text, then hands
 * styling to name_style. set_text and set_status keep the shown text and the accessible name in
 * step afterwards. filters builds the dialog filter string from translated names, and
 * password_text copies the password field's text through a buffer it wipes.
 */
#include "main_window_kit.h"

#include "translations.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <openssl/crypto.h>

#include <filesystem>

namespace quillora::window_kit {

QString tq(const char* key) { return q(t(key)); }

std::string color(const char* role) { return COLORS.at(role); }

void set_text(QLabel* label, const QString& text) {
    label->setText(text);
    label->setAccessibleName(text);
}
void set_text(QAbstractButton* button, const QString& text) {
    button->setText(text);
    button->setAccessibleName(text);
}

QFrame* themed_frame(QWidget* parent, const char* style) {
    auto* frame = new QFrame(parent);
    name_style(frame, style);
    return frame;
}

QLabel* themed_label(QWidget* parent, const char* name, const QString& text, const char* style) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setAccessibleName(text);
    name_style(label, style);
    return label;
}

QPushButton* themed_button(QWidget* parent, const char* name, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAccessibleName(text);
    // Stops the button from becoming a dialog's default when it takes focus, so pressing Enter
    // does not press it.
    button->setAutoDefault(false);
    name_style(button, "TButton");
    return button;
}

QCheckBox* themed_checkbox(QWidget* parent, const char* name, const QString& text) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    box->setAccessibleName(text);
    name_style(box, "TCheckbutton");
    return box;
}

// A frame of a fixed colour; the selector keeps the rule off its children.
QFrame* plain_frame(QWidget* parent, const char* name, const char* background) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    // The rule is scoped by object name: name "card" gives "QFrame#card { background-color: ...
    // }", so child frames with other names keep their own background.
    frame->setStyleSheet(q(std::string("QFrame#") + name + " { background-color: " +
                           color(background) + "; }"));
    return frame;
}

std::string plain_label_css(const char* background, const char* foreground,
                            const FontDescription& font, const std::string& extra) {
    std::string css = std::string("background-color: ") + color(background) + "; ";
    // With a null foreground no color declaration is written, and the label keeps the colour it
    // inherits.
    if (foreground)
        css += std::string("color: ") + color(foreground) + "; ";
    return css + font_css(font).toStdString() + " " + extra;
}

// A status label that reports a choice (or the lack of one): text and style.
void set_status(QLabel* label, const QString& text, const char* style) {
    set_text(label, text);
    name_style(label, style);
}

std::string base_name(const std::string& path) {
    // "/tmp/a.pdf" gives "a.pdf"; a path that ends in a separator gives an empty name.
    return std::filesystem::path(path).filename().string();
}

// "PDF files (*.pdf);;All files (*)": Qt's form of named filters.
std::string filters(std::initializer_list<std::pair<const char*, const char*>> entries) {
    std::string text;
    for (const auto& [key, patterns] : entries) {
        // The separator goes only between entries: two pairs give "X (*.pdf);;Y (*)", and an empty
        // list gives an empty string.
        if (!text.empty())
            text += ";;";
        text += t(key) + " (" + patterns + ")";
    }
    return text;
}

// The password field's text as UTF-8, leaving no unwiped copy behind (the
// QString itself is shared with the field).
std::string password_text(const QLineEdit* entry) {
    QByteArray utf8 = entry->text().toUtf8();
    std::string text(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    // Only the intermediate UTF-8 buffer is wiped here; the returned string is a separate copy
    // that the caller holds.
    OPENSSL_cleanse(utf8.data(), static_cast<std::size_t>(utf8.size()));
    return text;
}

QHBoxLayout* row_layout(QWidget* parent) {
    auto* layout = new QHBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

} // namespace quillora::window_kit
