#include "main_window.h"

#include "application.h"
#include "compat.h"
#include "config.h"
#include "emoji_text.h"
#include "keychain.h"
#include "output_name.h"
#include "position_selector.h"
#include "settings.h"
#include "signing_worker.h"
#include "step_indicator.h"
#include "themes.h"
#include "translations.h"
#include "ui_seam.h"
#include "workflow_logic.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <openssl/crypto.h>

#include <cmath>
#include <initializer_list>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace quillora {

namespace {

const char* const PEN = "\u270D\uFE0F";
const char* const GLOBE = "\U0001F310";

QString q(const std::string& text) { return QString::fromStdString(text); }
QString tq(const char* key) { return q(t(key)); }

std::string color(const char* role) { return COLORS.at(role); }

// Text and accessible name move together so screen readers read what is shown.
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
    set_style_name(frame, style);
    return frame;
}

QLabel* themed_label(QWidget* parent, const char* name, const QString& text, const char* style) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setAccessibleName(text);
    set_style_name(label, style);
    return label;
}

QPushButton* themed_button(QWidget* parent, const char* name, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAccessibleName(text);
    button->setAutoDefault(false);
    set_style_name(button, "TButton");
    return button;
}

QCheckBox* themed_checkbox(QWidget* parent, const char* name, const QString& text) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    box->setAccessibleName(text);
    set_style_name(box, "TCheckbutton");
    return box;
}

// A frame of a fixed colour; the selector keeps the rule off its children.
QFrame* plain_frame(QWidget* parent, const char* name, const char* background) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setStyleSheet(q(std::string("QFrame#") + name + " { background-color: " +
                           color(background) + "; }"));
    return frame;
}

std::string plain_label_css(const char* background, const char* foreground,
                            const FontDescription& font, const std::string& extra = {}) {
    std::string css = std::string("background-color: ") + color(background) + "; ";
    if (foreground)
        css += std::string("color: ") + color(foreground) + "; ";
    return css + font_css(font).toStdString() + " " + extra;
}

// A status label that reports a choice (or the lack of one): text and style.
void set_status(QLabel* label, const QString& text, const char* style) {
    set_text(label, text);
    set_style_name(label, style);
}

std::string base_name(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// "PDF files (*.pdf);;All files (*)": Qt's form of named filters.
std::string filters(std::initializer_list<std::pair<const char*, const char*>> entries) {
    std::string text;
    for (const auto& [key, patterns] : entries) {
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
    OPENSSL_cleanse(utf8.data(), static_cast<std::size_t>(utf8.size()));
    return text;
}

TsaLookup& tsa_lookup() {
    static TsaLookup lookup;
    return lookup;
}

std::optional<std::string> lookup_tsa_endpoint(const std::string& display_name) {
    if (const TsaLookup& override_lookup = tsa_lookup())
        return override_lookup(display_name);
    return tsa_endpoint(display_name);
}

QHBoxLayout* row_layout(QWidget* parent) {
    auto* layout = new QHBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

} // namespace

long long round_half_to_even(double value) {
    // nearbyint follows the rounding mode: round-half-to-even, the default,
    // which nothing in this program changes.
    return static_cast<long long>(std::nearbyint(value));
}

std::string position_status_text(const SelectedPosition& position) {
    return t("page") + " " + std::to_string(position.page + 1) + ", (" +
           std::to_string(round_half_to_even(position.x)) + ", " +
           std::to_string(round_half_to_even(position.y)) + ")" +
           box_fit_note(position, SIGNATURE_WIDTH, SIGNATURE_HEIGHT);
}

TsaLookup set_tsa_lookup(TsaLookup lookup) {
    TsaLookup previous = std::move(tsa_lookup());
    tsa_lookup() = std::move(lookup);
    return previous;
}

int wheel_steps(int delta) {
    if (delta > 0)
        return 1;
    if (delta < 0)
        return -1;
    return 0;
}

// Application-wide wheel rule and the close watcher of the event loop.
class QuilloraAppEvents : public QObject {
  public:
    explicit QuilloraAppEvents(QuilloraApp& app) : app_(app) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Wheel) {
            // QWidgetWindow sees the event before the widget does; only the
            // widget delivery counts.
            auto* widget = qobject_cast<QWidget*>(watched);
            if (!widget)
                return false;
            auto* wheel = static_cast<QWheelEvent*>(event);
            const int delta = wheel->angleDelta().y();
            if (app_.root && widget->window() == app_.root.get()) {
                // In the main window the rule is the only wheel handling:
                // accepted here, the event goes no further.
                app_._on_mousewheel(delta);
                wheel->accept();
                return true;
            }
            // Other windows keep their own wheel handling and scroll the
            // content as well. An event they ignore climbs the parents as the
            // same delivery: count it once.
            const bool repeat = wheel == last_event_ && wheel->timestamp() == last_timestamp_ &&
                                wheel->globalPosition() == last_position_;
            last_event_ = wheel;
            last_timestamp_ = wheel->timestamp();
            last_position_ = wheel->globalPosition();
            if (!repeat)
                app_._on_mousewheel(delta);
            return false;
        }
        if (event->type() == QEvent::Close && watched == app_.root.get() && app_.loop_)
            app_.loop_->quit();
        return false;
    }

  private:
    QuilloraApp& app_;
    const QWheelEvent* last_event_ = nullptr;
    quint64 last_timestamp_ = 0;
    QPointF last_position_;
};

QuilloraApp::QuilloraApp() {
    // Widgets without a QApplication end the process; report it as an error instead.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        throw std::runtime_error("The main window needs a running QApplication");
    // Window shell.
    root = std::make_unique<QMainWindow>();
    root->setObjectName("root");
    root->setWindowTitle(tq("app_title"));
    root->resize(800, 700);
    root->setMinimumSize(750, 600);
    set_plain_background(root.get(), color("bg_main"));
    apply_theme(root.get());

    _create_menu();
    _create_widgets();

    auto events = std::make_unique<QuilloraAppEvents>(*this);
    qApp->installEventFilter(events.get());
    root->installEventFilter(events.get());
    events_ = std::move(events);
    signing_link_ = std::make_shared<SigningLink>(SigningLink{this});

    _restore_last_certificate();
    _update_step();
}

QuilloraApp::~QuilloraApp() {
    // Outcomes still on their way find the link gone and are dropped.
    signing_link_.reset();
    events_.reset();
    root.reset();
}

int QuilloraApp::run() {
    root->show();
    QEventLoop loop;
    loop_ = &loop;
    const int status = loop.exec();
    loop_ = nullptr;
    return status;
}

std::string QuilloraApp::lang_var() const { return lang_combo->currentText().toStdString(); }
void QuilloraApp::set_lang_var(const std::string& code) { lang_combo->setCurrentText(q(code)); }
std::string QuilloraApp::status_var() const { return status_label->text().toStdString(); }
void QuilloraApp::set_status_var(const std::string& text) { set_text(status_label, q(text)); }
bool QuilloraApp::show_pass_var() const { return show_checkbox->isChecked(); }
bool QuilloraApp::remember_cert_var() const { return remember_cert_cb->isChecked(); }
std::string QuilloraApp::tsa_var() const { return tsa_combo->currentText().toStdString(); }
bool QuilloraApp::lock_doc_var() const { return lock_checkbox->isChecked(); }

void QuilloraApp::_create_menu() {
    menubar = root->menuBar();
    menubar->setObjectName("menubar");
    // The same label in every language.
    app_menu = menubar->addMenu(QStringLiteral("Quillora"));
    app_menu->setObjectName("app_menu");
    about_action = app_menu->addAction(tq("menu_about"));
    about_action->setObjectName("about_action");
    // A plain entry of this menu everywhere: macOS would otherwise move it
    // into its own application menu and leave this one empty.
    about_action->setMenuRole(QAction::NoRole);
    QObject::connect(about_action, &QAction::triggered, root.get(), [this] { _show_about(); });

    help_menu = menubar->addMenu(tq("menu_help"));
    help_menu->setObjectName("help_menu");
    website_action = help_menu->addAction(tq("menu_website"));
    website_action->setObjectName("website_action");
    website_action->setMenuRole(QAction::NoRole);
    QObject::connect(website_action, &QAction::triggered, root.get(), [this] { _open_website(); });
}

std::pair<QFrame*, QLabel*> QuilloraApp::_create_card(QWidget* parent, const std::string& icon,
                                                     const std::string& title_key) {
    auto* card = new QFrame(parent);
    card->setObjectName("card");
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = themed_frame(card, "Card.TFrame");
    auto* header_row = row_layout(header);
    header_row->setContentsMargins(20, 15, 20, 10);
    auto* icon_label = new QLabel(q(icon), header);
    icon_label->setObjectName("card_icon");
    icon_label->setStyleSheet(q(plain_label_css("bg_card", nullptr, emoji_font(18))));
    icon_label->setAccessibleName(q(icon));
    auto* title = themed_label(header, "card_title", q(t(title_key)), "Subheading.TLabel");
    header_row->addWidget(icon_label);
    header_row->addSpacing(10);
    header_row->addWidget(title);
    header_row->addStretch(1);
    layout->addWidget(header);
    return {card, title};
}

void QuilloraApp::_create_widgets() {
    auto* outer = themed_frame(root.get(), "TFrame");
    outer->setObjectName("main_frame");
    root->setCentralWidget(outer);
    auto* outer_layout = new QVBoxLayout(outer);
    outer_layout->setContentsMargins(0, 0, 0, 0);
    outer_layout->setSpacing(0);

    // Header band.
    auto* header = plain_frame(outer, "header", "primary");
    header->setFixedHeight(80);
    auto* header_row = row_layout(header);
    header_row->setContentsMargins(30, 20, 30, 20);
    title_label = new EmojiLabel(q(emoji(PEN) + " Quillora"), header);
    title_label->setObjectName("title_label");
    title_label->setAccessibleName(title_label->text());
    title_label->setStyleSheet(q(plain_label_css("primary", "text_light", get_font("heading"))));
    header_row->addWidget(title_label, 0, Qt::AlignVCenter);
    header_row->addStretch(1);
    globe_label = new QLabel(q(emoji(GLOBE) + " "), header);
    globe_label->setObjectName("globe_label");
    globe_label->setAccessibleName(globe_label->text());
    globe_label->setStyleSheet(q(plain_label_css("primary", "text_light", emoji_font(12))));
    header_row->addWidget(globe_label, 0, Qt::AlignVCenter);
    lang_combo = new QComboBox(header);
    lang_combo->setObjectName("lang_combo");
    lang_combo->setEditable(false);
    for (const auto& [code, name] : LANGUAGES)
        lang_combo->addItem(q(code));
    lang_combo->setMinimumContentsLength(6);
    lang_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    lang_combo->setCurrentText(q(get_language()));
    // activated, unlike currentIndexChanged, also fires for the entry already shown.
    QObject::connect(lang_combo, &QComboBox::activated, root.get(),
                     [this](int) { _change_language(); });
    header_row->addWidget(lang_combo, 0, Qt::AlignVCenter);
    outer_layout->addWidget(header);

    // Scrollable middle.
    auto* middle = themed_frame(outer, "TFrame");
    middle->setObjectName("middle");
    auto* middle_layout = row_layout(middle);
    canvas = new QScrollArea(middle);
    canvas->setObjectName("canvas");
    canvas->setFrameShape(QFrame::NoFrame);
    canvas->setFocusPolicy(Qt::NoFocus);
    canvas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    canvas->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    canvas->setWidgetResizable(true);
    canvas->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    set_plain_background(canvas, color("bg_main"));
    set_plain_background(canvas->viewport(), color("bg_main"));
    {
        // No horizontal scrolling at all, not even to bring a focused control
        // into view: a narrow window simply cuts the content off.
        QScrollBar* horizontal = canvas->horizontalScrollBar();
        QObject::connect(horizontal, &QScrollBar::rangeChanged, horizontal,
                         [horizontal](int min, int max) {
                             if (min != 0 || max != 0)
                                 horizontal->setRange(0, 0);
                         });
    }
    middle_layout->addWidget(canvas);

    scroll_frame = themed_frame(nullptr, "TFrame");
    scroll_frame->setObjectName("scroll_frame");
    // The content keeps its width whatever the window's: a narrow window cuts
    // off its right side, a wide one leaves space beside it.
    scroll_frame->setFixedWidth(800);
    auto* scroll_layout = new QVBoxLayout(scroll_frame);
    scroll_layout->setContentsMargins(0, 0, 0, 0);
    scroll_layout->setSpacing(0);

    content = themed_frame(scroll_frame, "TFrame");
    content->setObjectName("content");
    auto* content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(30, 30, 30, 30);
    content_layout->setSpacing(0);
    scroll_layout->addWidget(content);
    scroll_layout->addStretch(1);

    step_indicator =
        new StepIndicator(content, {"PDF", "certificate", "position", "TSA"}, current_step);
    content_layout->addWidget(step_indicator);
    content_layout->addSpacing(30);

    cards = themed_frame(content, "TFrame");
    cards->setObjectName("cards");
    auto* cards_layout = new QVBoxLayout(cards);
    cards_layout->setContentsMargins(0, 0, 0, 0);
    cards_layout->setSpacing(0);
    content_layout->addWidget(cards);

    const auto place_card = [&](const char* icon, const char* title_key, const char* card_name,
                                const char* title_name, QFrame*& card_field, QLabel*& title_field) {
        auto [card, title] = _create_card(cards, emoji(icon), title_key);
        card->setObjectName(card_name);
        card->setStyleSheet(q(std::string("QFrame#") + card_name + " { background-color: " +
                              color("bg_card") + "; border: 1px solid " + color("border") + "; }"));
        title->setObjectName(title_name);
        cards_layout->addWidget(card);
        cards_layout->addSpacing(15);
        card_field = card;
        title_field = title;
    };
    const auto body = [](QFrame* card) {
        auto* frame = themed_frame(card, "Card.TFrame");
        card->layout()->addWidget(frame);
        return frame;
    };

    // A one-row body: a muted status at the left, its button at the right.
    const auto status_body = [&](QFrame* card, const char* status_name, const char* status_key,
                                 const char* button_name, const char* button_key, QLabel*& status,
                                 QPushButton*& button) {
        auto* frame = body(card);
        auto* row = row_layout(frame);
        row->setContentsMargins(20, 0, 20, 15);
        status = themed_label(frame, status_name, tq(status_key), "Muted.TLabel");
        button = themed_button(frame, button_name, tq(button_key));
        row->addWidget(status);
        row->addStretch(1);
        row->addWidget(button);
    };

    // Card 1: the PDF.
    place_card("\U0001F4C4", "section_pdf", "pdf_card", "pdf_title", pdf_card, pdf_title);
    status_body(pdf_card, "pdf_status", "no_file_selected", "pdf_btn", "select_pdf", pdf_status,
                pdf_btn);

    // Card 2: certificate, key, password, remember.
    place_card("\U0001F510", "section_certificate", "cert_card", "cert_title", cert_card,
               cert_title);
    {
        auto* frame = body(cert_card);
        auto* rows = new QVBoxLayout(frame);
        rows->setContentsMargins(20, 0, 20, 15);
        rows->setSpacing(0);

        // A file row: caption, status 10 px after it, button at the right.
        const auto file_row = [&](const char* label_name, const char* label_key,
                                  const char* status_name, const char* button_name, QLabel*& label,
                                  QLabel*& status, QPushButton*& button) {
            auto* row = new QHBoxLayout;
            label = themed_label(frame, label_name, tq(label_key), "Card.TLabel");
            status = themed_label(frame, status_name, tq("not_selected"), "Muted.TLabel");
            button = themed_button(frame, button_name, tq("select"));
            row->setSpacing(0);
            row->addWidget(label);
            row->addSpacing(10);
            row->addWidget(status);
            row->addStretch(1);
            row->addWidget(button);
            rows->addLayout(row);
            rows->addSpacing(10);
        };
        file_row("cert_label", "certificate", "cert_status", "cert_btn", cert_label, cert_status,
                 cert_btn);
        file_row("key_label", "private_key", "key_status", "key_btn", key_label, key_status,
                 key_btn);

        auto* pass_row = new QHBoxLayout;
        pass_label = themed_label(frame, "pass_label", tq("password_optional"), "Card.TLabel");
        password_entry = new QLineEdit(frame);
        password_entry->setObjectName("password_entry");
        password_entry->setEchoMode(QLineEdit::Password);
        // Fusion masks with U+25CF; the window shows U+2022.
        password_entry->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
        set_style_name(password_entry, "TEntry");
        password_entry->setAccessibleName(pass_label->text());
        pass_label->setBuddy(password_entry);
        {
            // 25 characters of the entry's font, plus its padding and border.
            const QFontMetrics metrics(make_qfont(get_font("body")));
            password_entry->setFixedWidth(metrics.averageCharWidth() * 25 + 2 * 10 + 2);
        }
        show_checkbox = themed_checkbox(frame, "show_checkbox", tq("show"));
        show_checkbox->setChecked(false);
        pass_row->setSpacing(0);
        pass_row->addWidget(pass_label);
        pass_row->addSpacing(10);
        pass_row->addWidget(password_entry);
        pass_row->addSpacing(10);
        pass_row->addWidget(show_checkbox);
        pass_row->addStretch(1);
        rows->addLayout(pass_row);
        rows->addSpacing(10);

        auto* remember_row = new QHBoxLayout;
        // Ticked or not as the settings say: _restore_last_certificate reads them.
        remember_cert_cb =
            themed_checkbox(frame, "remember_cert_cb", tq("remember_certificate"));
        remember_row->setSpacing(0);
        remember_row->addWidget(remember_cert_cb);
        remember_row->addStretch(1);
        rows->addLayout(remember_row);
    }

    // Card 3: the position.
    place_card("\U0001F4CD", "section_position", "pos_card", "pos_title", pos_card, pos_title);
    status_body(pos_card, "pos_status", "position_not_selected", "pos_btn", "select_position",
                pos_status, pos_btn);

    // Card 4: time stamp and lock.
    place_card("\U0001F550", "section_tsa", "tsa_card", "tsa_title", tsa_card, tsa_title);
    {
        auto* frame = body(tsa_card);
        auto* row = row_layout(frame);
        row->setContentsMargins(20, 0, 20, 15);
        server_label = themed_label(frame, "server_label", tq("server"), "Card.TLabel");
        tsa_combo = new QComboBox(frame);
        tsa_combo->setObjectName("tsa_combo");
        tsa_combo->setEditable(false);
        for (const TsaServer& server : TSA_SERVERS)
            tsa_combo->addItem(q(server.name));
        tsa_combo->setCurrentText(q(DEFAULT_TSA));
        tsa_combo->setMinimumContentsLength(20);
        tsa_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        set_style_name(tsa_combo, "TCombobox");
        tsa_combo->setAccessibleName(server_label->text());
        server_label->setBuddy(tsa_combo);
        row->addWidget(server_label);
        row->addSpacing(10);
        row->addWidget(tsa_combo);
        row->addStretch(1);

        lock_frame = themed_frame(tsa_card, "Card.TFrame");
        lock_frame->setObjectName("lock_frame");
        tsa_card->layout()->addWidget(lock_frame);
        auto* lock_row = row_layout(lock_frame);
        lock_row->setContentsMargins(20, 5, 20, 15);
        lock_checkbox = themed_checkbox(lock_frame, "lock_checkbox", tq("lock_document"));
        lock_checkbox->setChecked(false);
        lock_hint = themed_label(lock_frame, "lock_hint", tq("lock_document_hint"), "Hint.TLabel");
        lock_row->addWidget(lock_checkbox);
        lock_row->addSpacing(5);
        lock_row->addWidget(lock_hint);
        lock_row->addStretch(1);
    }
    set_style_name(lang_combo, "TCombobox");

    // Button row.
    content_layout->addSpacing(20);
    btn_frame = themed_frame(content, "TFrame");
    btn_frame->setObjectName("btn_frame");
    auto* btn_row = row_layout(btn_frame);
    sign_btn = new EmojiButton(q(emoji(PEN) + "  " + t("sign_pdf")), btn_frame);
    sign_btn->setObjectName("sign_btn");
    sign_btn->setAccessibleName(sign_btn->text());
    sign_btn->setAutoDefault(false);
    set_style_name(sign_btn, "Primary.TButton");
    btn_row->addStretch(1);
    btn_row->addWidget(sign_btn);
    // Shown at the left of the row only while a signing run lasts.
    progress = new QProgressBar(btn_frame);
    progress->setObjectName("progress");
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedWidth(200);
    set_style_name(progress, "TProgressbar");
    progress->hide();
    content_layout->addWidget(btn_frame);

    canvas->setWidget(scroll_frame);

    // Status bar.
    auto* status_bar = plain_frame(outer, "status_bar", "bg_section");
    status_bar->setFixedHeight(40);
    auto* status_row = row_layout(status_bar);
    status_row->setContentsMargins(0, 10, 0, 10);
    status_label = new QLabel(status_bar);
    status_label->setObjectName("status_label");
    status_label->setStyleSheet(q(plain_label_css("bg_section", "text_secondary",
                                                  get_font("small"), "padding: 0px 20px;")));
    status_row->addWidget(status_label);
    status_row->addStretch(1);

    outer_layout->addWidget(middle, 1);
    outer_layout->addWidget(status_bar);

    // Handlers of the cards.
    QObject::connect(pdf_btn, &QPushButton::clicked, root.get(), [this] { _select_pdf(); });
    QObject::connect(cert_btn, &QPushButton::clicked, root.get(),
                     [this] { _select_certificate(); });
    QObject::connect(key_btn, &QPushButton::clicked, root.get(), [this] { _select_key(); });
    QObject::connect(pos_btn, &QPushButton::clicked, root.get(), [this] { _select_position(); });
    QObject::connect(show_checkbox, &QCheckBox::toggled, root.get(),
                     [this](bool) { _toggle_password(); });
    QObject::connect(remember_cert_cb, &QCheckBox::clicked, root.get(),
                     [this](bool) { _on_remember_change(); });
    QObject::connect(sign_btn, &QPushButton::clicked, root.get(), [this] { _sign_pdf(); });

    // Return anywhere in the window signs, when signing is possible.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), root.get());
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, root.get(), [this] {
            if (sign_btn->isEnabled())
                sign_btn->click();
        });
    }

    // Keyboard order follows the cards from top to bottom.
    QWidget* const order[] = {lang_combo,    pdf_btn,          cert_btn, key_btn,
                              password_entry, show_checkbox,    remember_cert_cb,
                              pos_btn,       tsa_combo,        lock_checkbox, sign_btn};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
}

void QuilloraApp::_change_language() {
    const std::string code = lang_var();
    set_language(code);
    Settings changes = Settings::object();
    changes["language"] = code;
    save_settings(changes);
    install_qt_translations(get_language());
    _update_all_texts();
}

void QuilloraApp::_update_all_texts() {
    root->setWindowTitle(tq("app_title"));
    about_action->setText(tq("menu_about"));
    help_menu->setTitle(tq("menu_help"));
    website_action->setText(tq("menu_website"));
    step_indicator->update_texts();

    set_text(pdf_title, tq("section_pdf"));
    set_text(cert_title, tq("section_certificate"));
    set_text(pos_title, tq("section_position"));
    set_text(tsa_title, tq("section_tsa"));

    set_text(lock_checkbox, tq("lock_document"));
    set_text(lock_hint, tq("lock_document_hint"));

    set_text(cert_label, tq("certificate"));
    set_text(key_label, tq("private_key"));
    set_text(pass_label, tq("password_optional"));
    password_entry->setAccessibleName(pass_label->text());
    set_text(show_checkbox, tq("show"));
    set_text(remember_cert_cb, tq("remember_certificate"));
    set_text(server_label, tq("server"));
    tsa_combo->setAccessibleName(server_label->text());

    set_text(pdf_btn, tq("select_pdf"));
    set_text(cert_btn, tq("select"));
    set_text(key_btn, tq("select"));
    set_text(pos_btn, tq("select_position"));
    set_text(sign_btn, q(emoji(PEN) + "  " + t("sign_pdf")));

    // Only statuses that report nothing chosen; their styles stay.
    if (!pdf_path)
        set_text(pdf_status, tq("no_file_selected"));
    if (!cert_path)
        set_text(cert_status, tq("not_selected"));
    if (!key_path)
        set_text(key_status, cert_path && is_pkcs12_path(*cert_path) ? tq("not_needed_p12")
                                                                      : tq("not_selected"));
    if (!signature_position)
        set_text(pos_status, tq("position_not_selected"));

    _update_sign_button();
}

void QuilloraApp::_show_about() {
    ui_prompter().information(root.get(), t("menu_about"),
                              std::string("Quillora v1.0\n\nDigital PDF Signing Tool\n") +
                                  WEBSITE_URL);
}

void QuilloraApp::_open_website() {
    // Nothing to tell the user when no browser starts.
    (void)QDesktopServices::openUrl(QUrl(QString::fromLatin1(WEBSITE_URL)));
}

void QuilloraApp::_on_mousewheel(int delta) {
    const int steps = wheel_steps(delta);
    if (steps == 0 || !canvas)
        return;
    QScrollBar* bar = canvas->verticalScrollBar();
    bar->setValue(bar->value() - steps * bar->singleStep());
}

void QuilloraApp::_update_step() {
    current_step = compute_step(pdf_path.has_value(), cert_path.has_value(),
                                signature_position.has_value());
    if (step_indicator)
        step_indicator->set_step(current_step);
    _update_sign_button();
}

void QuilloraApp::_update_sign_button() {
    const GateResult result =
        gate(pdf_path.has_value(), cert_path, key_path.has_value(), signature_position.has_value());
    sign_btn->setEnabled(result.can_sign);
    set_status_var(gate_status_text(result));
}

void QuilloraApp::_toggle_password() {
    password_entry->setEchoMode(show_pass_var() ? QLineEdit::Normal : QLineEdit::Password);
}

void QuilloraApp::_select_pdf() {
    const auto path = ui_prompter().get_open_file_name(
        root.get(), t("dialog_select_pdf"),
        filters({{"dialog_pdf_files", "*.pdf"}, {"dialog_all_files", "*"}}));
    if (!path)
        return;
    pdf_path = *path;
    set_status(pdf_status, q(base_name(*path)), "Success.TLabel");
    // A box belongs to one document; even the same file chosen again starts over.
    signature_position.reset();
    set_status(pos_status, tq("position_not_selected"), "Muted.TLabel");
    _update_step();
}

void QuilloraApp::_select_certificate() {
    const auto path = ui_prompter().get_open_file_name(
        root.get(), t("dialog_select_certificate"),
        filters({{"dialog_pkcs12", "*.p12 *.pfx"},
                 {"dialog_certificates", "*.crt *.cer *.pem"},
                 {"dialog_all_files", "*"}}));
    if (!path)
        return;
    _use_certificate(*path);
    if (remember_cert_var()) {
        Settings changes = Settings::object();
        changes["last_certificate_path"] = *path;
        save_settings(changes);
    }
    _update_step();
}

void QuilloraApp::_use_certificate(const std::string& path) {
    cert_path = path;
    set_status(cert_status, q(base_name(path)), "Success.TLabel");
    if (is_pkcs12_path(path)) {
        key_path.reset();
        set_status(key_status, tq("not_needed_p12"), "Muted.TLabel");
        key_btn->setEnabled(false);
    } else {
        key_btn->setEnabled(true);
        if (!key_path)
            set_status(key_status, tq("not_selected"), "Muted.TLabel");
    }
    // A password stored earlier comes back whatever the remember box says now.
    if (const auto password = get_certificate_password(path); password && !password->empty())
        password_entry->setText(q(*password));
}

void QuilloraApp::_select_key() {
    const auto path = ui_prompter().get_open_file_name(
        root.get(), t("dialog_select_key"),
        filters({{"dialog_pem_files", "*.pem *.key"}, {"dialog_all_files", "*"}}));
    if (!path)
        return;
    key_path = *path;
    set_status(key_status, q(base_name(*path)), "Success.TLabel");
    _update_step();
}

void QuilloraApp::_select_position() {
    if (!pdf_path) {
        ui_prompter().warning(root.get(), t("warning"), t("select_pdf_first"));
        return;
    }
    // A document the picker cannot open throws out of here to the event
    // dispatch, before anything has changed.
    const auto chosen = select_signature_position(*pdf_path, root.get());
    if (!chosen)
        return;
    signature_position = *chosen;
    set_status(pos_status, q(position_status_text(*chosen)), "Success.TLabel");
    _update_step();
}

void QuilloraApp::_on_remember_change() {
    Settings changes = Settings::object();
    changes["remember_certificate"] = remember_cert_var();
    save_settings(changes);
}

void QuilloraApp::_restore_last_certificate() {
    // One read of the settings for both the remember box and the path.
    const Settings settings = load_settings();
    remember_cert_cb->setChecked(settings_bool(settings, "remember_certificate").value_or(true));
    if (!remember_cert_var())
        return;
    const auto path = settings_string(settings, "last_certificate_path");
    if (!path)
        return;
    std::error_code error;
    if (!std::filesystem::is_regular_file(*path, error))
        return;
    // Nothing else is chosen yet: the window shows what choosing the file would.
    _use_certificate(*path);
}

void QuilloraApp::_sign_pdf() {
    // The button is only enabled when everything is chosen; Return and a
    // scripted click can still arrive here, so check again.
    if (!pdf_path || !cert_path || !signature_position)
        return;
    std::string password = password_text(password_entry);
    const std::filesystem::path output = signed_output_path(*pdf_path);

    std::error_code error;
    if (std::filesystem::exists(output, error)) {
        const bool overwrite = ui_prompter().question(
            root.get(), t("file_exists"),
            t("file_exists_overwrite", {{"filename", output.filename().string()}}));
        if (!overwrite) {
            wipe_string(password);
            return;
        }
    }

    sign_btn->setEnabled(false);
    _show_progress();
    set_status_var(t("signing"));

    auto request = std::make_unique<SigningRequest>();
    request->input_path = *pdf_path;
    request->cert_path = *cert_path;
    request->key_path = key_path;
    request->password = password;
    wipe_string(password);
    request->tsa_url = lookup_tsa_endpoint(tsa_var());
    request->position = SignaturePosition{signature_position->page, signature_position->x,
                                          signature_position->y, signature_position->width,
                                          signature_position->height};
    request->lock_document = lock_doc_var();
    request->language = get_language();
    request->output_path = output.string();

    start_signing_worker(std::move(request),
                         [link = std::weak_ptr<SigningLink>(signing_link_)](
                             const SigningOutcome& outcome) {
                             if (const auto alive = link.lock())
                                 alive->app->_deliver_outcome(outcome);
                         });
}

void QuilloraApp::_deliver_outcome(const SigningOutcome& outcome) {
    if (outcome.reached_signing)
        _sign_complete(outcome.signed_ok, outcome.output_path, outcome.timestamp_requested);
    else
        _sign_error(outcome.error);
}

void QuilloraApp::_sign_complete(bool success, const std::string& output_path, bool timestamped) {
    _hide_progress();
    _update_sign_button();
    if (!success) {
        set_status_var(t("error"));
        ui_prompter().error(root.get(), t("error"), t("signing_error"));
        return;
    }
    if (remember_cert_var() && cert_path) {
        std::string password = password_text(password_entry);
        if (!password.empty())
            (void)save_certificate_password(*cert_path, password);
        wipe_string(password);
    }
    set_status_var(emoji("\u2705") + " " + t("success") + ": " + base_name(output_path));
    // Without a time-stamp server the signature carries no time stamp; the
    // usual text would claim one.
    const char* text_key = timestamped ? "signed_successfully" : "signed_successfully_no_timestamp";
    ui_prompter().information(root.get(), t("success"), t(text_key, {{"path", output_path}}));
}

void QuilloraApp::_sign_error(const std::string& error) {
    _hide_progress();
    _update_sign_button();
    set_status_var(t("error"));
    ui_prompter().error(root.get(), t("error"), t("error_during_signing", {{"error", error}}));
}

void QuilloraApp::_show_progress() {
    auto* row = static_cast<QHBoxLayout*>(btn_frame->layout());
    if (row->indexOf(progress) < 0) {
        row->insertWidget(0, progress);
        row->insertSpacing(1, 20);
    }
    progress->show();
}

void QuilloraApp::_hide_progress() {
    auto* row = static_cast<QHBoxLayout*>(btn_frame->layout());
    const int index = row->indexOf(progress);
    if (index >= 0) {
        row->removeWidget(progress);
        // The 20 px gap that followed it.
        delete row->takeAt(index);
    }
    progress->hide();
}

} // namespace quillora
