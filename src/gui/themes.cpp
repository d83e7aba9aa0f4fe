/*
 * Holds the colour roles and named fonts and turns them into Qt style-sheet rules. Each ThemeStyle
 * pairs a style name with rules that select widgets by class or by a qstyle property value, and
 * name_style tags a widget with a style name. apply_theme drives a StyleEngine in a fixed order:
 * base theme, root background, every style installed, then one apply_installed. Each of the first
 * three steps logs its failure and lets the rest go on. QtStyleEngine gathers the rules in sheet_
 * and sets them on the application only in apply_installed.
 */
#include "themes.h"

#include "compat.h"
#include "logging.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QStyle>
#include <QVariant>
#include <QWidget>

#include <stdexcept>

namespace quillora {

// Roles map to hex colour strings; theme_color, c and COLORS.at all throw for a role not listed
// here.
const std::map<std::string, std::string, std::less<>> COLORS = {
    {"primary", "#4F46E5"},      {"primary_hover", "#4338CA"}, {"primary_light", "#E0E7FF"},
    {"bg_main", "#F8FAFC"},      {"bg_card", "#FFFFFF"},       {"bg_section", "#F1F5F9"},
    {"text_primary", "#1E293B"}, {"text_secondary", "#64748B"}, {"text_muted", "#94A3B8"},
    {"text_light", "#FFFFFF"},   {"success", "#10B981"},       {"border", "#E2E8F0"},
    {"border_focus", "#4F46E5"},
};

// An unknown name falls back to Helvetica 13 regular instead of throwing, unlike an unknown colour
// role.
FontDescription get_font(std::string_view name) {
    if (name == "heading")
        return {"SF Pro Display", 24, true};
    if (name == "subheading")
        return {"SF Pro Display", 16, true};
    if (name == "body")
        return {"SF Pro Text", 13, false};
    if (name == "body_bold")
        return {"SF Pro Text", 13, true};
    if (name == "small")
        return {"SF Pro Text", 11, false};
    if (name == "button")
        return {"SF Pro Text", 13, true};
    return {"Helvetica", 13, false};
}

QFont make_qfont(const FontDescription& font) {
    QFont qfont(QString::fromStdString(font.family));
    // Pixel size, so the QFont matches the px size font_css writes into the style sheet.
    qfont.setPixelSize(font.size);
    qfont.setBold(font.bold);
    return qfont;
}

QColor theme_color(std::string_view role) {
    const auto it = COLORS.find(role);
    if (it == COLORS.end())
        throw std::out_of_range("unknown colour role: " + std::string(role));
    return QColor(QString::fromStdString(it->second));
}

QString font_css(const FontDescription& font) {
    // Example: body_bold gives font-family: "SF Pro Text"; font-size: 13px; font-weight: bold;
    return QStringLiteral("font-family: \"%1\"; font-size: %2px; font-weight: %3;")
        .arg(QString::fromStdString(font.family))
        .arg(font.size)
        .arg(font.bold ? QStringLiteral("bold") : QStringLiteral("normal"));
}

void set_style_name(QWidget* widget, const std::string& style) {
    widget->setProperty(STYLE_PROPERTY, QString::fromStdString(style));
    // Property selectors are evaluated at polish time only.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

void name_style(QWidget* widget, const std::string& style) {
    // Before the first polish, setting the property is enough because that polish reads it; after
    // it, the widget must be unpolished and polished again through set_style_name.
    if (widget->testAttribute(Qt::WA_WState_Polished)) {
        set_style_name(widget, style);
        return;
    }
    widget->setProperty(STYLE_PROPERTY, QString::fromStdString(style));
}

std::string style_name(const QWidget* widget) {
    return widget->property(STYLE_PROPERTY).toString().toStdString();
}

namespace {

// c throws for an unknown role through at, so a misspelt role in build_styles throws while the
// styles are built; f never throws and takes the fallback font instead.
std::string c(const char* role) { return COLORS.at(role); }
std::string f(const char* role) { return font_css(get_font(role)).toStdString(); }

// Selector of a widget naming `name`, for a kind rendered by `qt_class`.
std::string named(const char* qt_class, const char* name) {
    // Example: named("QLabel", "Muted.TLabel") gives QLabel[qstyle="Muted.TLabel"].
    return std::string(qt_class) + "[qstyle=\"" + name + "\"]";
}

// A disabled button keeps the base theme's disabled colours: the styles set
// no colours for that state, so the base theme's show through.
std::string disabled(const std::string& selector) {
    const QStyle* style = QApplication::style();
    // Without an application style, a default-constructed QPalette supplies the disabled colours.
    const QPalette base = style ? style->standardPalette() : QPalette();
    return selector + ":disabled { background-color: " +
           base.color(QPalette::Disabled, QPalette::Button).name().toStdString() +
           "; color: " + base.color(QPalette::Disabled, QPalette::ButtonText).name().toStdString() +
           "; }";
}

std::vector<ThemeStyle> build_styles() {
    // Every Primary.TButton rule below repeats this selector, so only buttons tagged
    // Primary.TButton get the primary colours.
    const std::string button = named("QPushButton", "Primary.TButton");
    const auto label = [](const char* name, const char* bg, const char* fg, const char* font) {
        return ThemeStyle{name, named("QLabel", name) + " { background-color: " + c(bg) +
                                    "; color: " + c(fg) + "; " + f(font) + " }"};
    };
    // The TLabel rule selects every QLabel. The named label rules carry an attribute selector,
    // which makes them more specific, so they take over for labels tagged with their names.
    return {
        // Exact-class QFrame only: labels, scroll areas and item views are
        // QFrame subclasses and are not containers.
        {"TFrame", ".QFrame, " + named("QWidget", "TFrame") + " { background-color: " +
                       c("bg_main") + "; }"},
        {"Card.TFrame",
         named("QWidget", "Card.TFrame") + " { background-color: " + c("bg_card") + "; border: none; }"},
        {"TLabel", "QLabel { background-color: " + c("bg_main") + "; color: " + c("text_primary") +
                       "; " + f("body") + " }\n"
                       // The toolkit's own dialogs keep their window colour behind their texts.
                       "QMessageBox QLabel, QFileDialog QLabel { background-color: transparent; }"},
        label("Card.TLabel", "bg_card", "text_primary", "body"),
        label("Subheading.TLabel", "bg_card", "text_primary", "subheading"),
        label("Muted.TLabel", "bg_card", "text_muted", "small"),
        label("Hint.TLabel", "bg_card", "text_muted", "small"),
        label("Success.TLabel", "bg_card", "success", "body_bold"),
        {"TButton", "QPushButton { background-color: " + c("bg_section") + "; color: " +
                        c("text_primary") + "; " + f("button") +
                        " padding: 8px 16px; border: none; }\n"
                        "QPushButton:hover, QPushButton:pressed { background-color: " +
                        c("border") + "; border: none; }\n"
                        // Keyboard focus shows as a frame, the padding taking
                        // it in so the button keeps its size.
                        "QPushButton:focus { border: 2px solid " + c("border_focus") +
                        "; padding: 6px 14px; }\n" + disabled("QPushButton")},
        {"Primary.TButton", button + " { background-color: " + c("primary") + "; color: " +
                                c("text_light") + "; " + f("button") +
                                " padding: 12px 20px; border: none; }\n" + button + ":hover, " +
                                button + ":pressed { background-color: " + c("primary_hover") +
                                "; color: " + c("text_light") + "; }\n" + button +
                                ":focus { border: 2px solid " + c("text_primary") + "; padding: 10px 18px; }\n" +
                                disabled(button)},
        {"TEntry", "QLineEdit { background-color: " + c("bg_card") + "; color: " +
                       c("text_primary") + "; " + f("body") + " padding: 10px; border: 1px solid " +
                       c("border") + "; }\n"
                       "QLineEdit:focus { background-color: " + c("bg_card") +
                       "; border: 1px solid " + c("border_focus") + "; }\n"
                       // The editor inside a spin box or combo box is part of that control.
                       "QAbstractSpinBox > QLineEdit, QComboBox > QLineEdit { padding: 0px; "
                       "border: none; background: transparent; }"},
        // No border of our own: the base theme then draws the flat field
        // with its drop-down arrow, which a bordered style sheet field loses.
        {"TCombobox", "QComboBox { background-color: " + c("bg_card") + "; color: " +
                          c("text_primary") + "; " + f("body") + " padding: 8px; }\n"
                          "QComboBox:!editable { background-color: " + c("bg_card") +
                          "; selection-background-color: " + c("primary_light") + "; }"},
        {"TCheckbutton", "QCheckBox { background-color: " + c("bg_card") + "; color: " +
                             c("text_primary") + "; " + f("body") + " }\n"
                             "QCheckBox:hover { background-color: " + c("bg_card") + "; }"},
        // Scroll bars everywhere, the picker's included: a muted handle on a
        // pale groove, so the handle reads as the part that moves (the base
        // theme's light handle on a darker groove looks the wrong way round).
        {"TScrollbar", "QScrollBar:vertical { background: " + c("bg_section") +
                           "; width: 12px; margin: 0px; border: none; }\n"
                           "QScrollBar:horizontal { background: " + c("bg_section") +
                           "; height: 12px; margin: 0px; border: none; }\n"
                           "QScrollBar::handle { background: " + c("text_muted") +
                           "; border: none; border-radius: 4px; margin: 2px; }\n"
                           "QScrollBar::handle:vertical { min-height: 24px; }\n"
                           "QScrollBar::handle:horizontal { min-width: 24px; }\n"
                           "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: " +
                           c("text_secondary") + "; }\n"
                           // Nothing to scroll: no handle, as the base theme shows it.
                           "QScrollBar::handle:disabled { background: " + c("bg_section") + "; }\n"
                           "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; "
                           "border: none; background: none; }\n"
                           "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"},
        {"TProgressbar", "QProgressBar { background-color: " + c("bg_section") +
                             "; border: 0px; min-height: 4px; max-height: 4px; }\n"
                             "QProgressBar::chunk { background-color: " + c("primary") + "; }"},
    };
}

} // namespace

// The styles are rebuilt on each call, so the disabled colours come from the application style
// current at that moment.
std::vector<ThemeStyle> theme_styles() { return build_styles(); }

void set_plain_background(QWidget* widget, const std::string& color) {
    // The colour goes into the palette's Window role, and auto-fill makes the widget paint it
    // behind its children; without auto-fill the colour would not be drawn.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, QColor(QString::fromStdString(color)));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

void QtStyleEngine::set_base_theme(const std::string& name) {
    // A QCoreApplication alone cannot hold widget styles, so a QApplication is required.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        throw std::runtime_error("no QApplication");
    // An unknown style name makes setStyle return null, which is reported by throwing with the
    // name.
    if (!QApplication::setStyle(QString::fromStdString(name)))
        throw std::runtime_error("style \"" + name + "\" is not available");
}

void QtStyleEngine::set_background(QWidget* root, const std::string& color) {
    if (!root)
        throw std::runtime_error("no window");
    const QColor qcolor(QString::fromStdString(color));
    // An unparsable colour string is rejected before the palette is touched.
    if (!qcolor.isValid())
        throw std::runtime_error("invalid colour \"" + color + "\"");
    set_plain_background(root, color);
}

void QtStyleEngine::install(const ThemeStyle& style) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        throw std::runtime_error("no QApplication");
    // The newline keeps the last rule of one style apart from the first rule of the next.
    sheet_ += style.rules;
    sheet_ += '\n';
}

void QtStyleEngine::apply_installed() noexcept {
    // Setting the sheet re-parses it and restyles every widget: once, not
    // once per style.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // An empty sheet is not set, so if every install failed, the application's current sheet stays
    // as it is.
    if (app && !sheet_.empty())
        app->setStyleSheet(QString::fromStdString(sheet_));
}

void apply_theme(QWidget* root) {
    // The Qt engine for real use; the other overload takes any StyleEngine.
    QtStyleEngine engine;
    apply_theme(root, engine);
}

void apply_theme(QWidget* root, StyleEngine& engine) {
    // Emoji font substitution is installed before any style or font is applied.
    install_emoji_font_substitution();
    try {
        engine.set_base_theme(BASE_THEME);
    } catch (const std::exception& error) {
        log_warning(std::string("Could not set the ") + BASE_THEME +
                    " base theme, using the default theme: " + error.what());
    }
    try {
        engine.set_background(root, COLORS.at("bg_main"));
    } catch (const std::exception& error) {
        log_warning(std::string("Could not configure root background: ") + error.what());
    }
    // One try spans the whole loop: the first install that throws skips the styles after it, but
    // those already gathered are still applied below.
    try {
        for (const ThemeStyle& style : theme_styles())
            engine.install(style);
    } catch (const std::exception& error) {
        log_warning(std::string("Some theme styles could not be applied: ") + error.what());
    }
    // apply_installed is noexcept and runs whatever the steps above logged.
    engine.apply_installed();
}

} // namespace quillora
