// The window's widgets: header band, the four cards, the button row and the
// status bar, with the handlers and keyboard order that connect them.
#include "main_window.h"

#include "compat.h"
#include "config.h"
#include "emoji_text.h"
#include "long_term_choice.h"
#include "main_window_kit.h"
#include "step_indicator.h"
#include "settings.h"
#include "translations.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

namespace quillora {

using namespace window_kit;

namespace {

// The vertical rhythm of the content. The look's own gaps (30 px around the
// content and below the step indicator, 15 and 10 px in and between the
// cards, the lock option on a row of its own) add up to about 800 px, far
// more than the 555 px a window at its opening size of 800 x 700 has below
// its menus, header band and status bar. These tighter gaps, with the lock
// option beside the server, let the whole form down to the sign button show
// without scrolling; horizontal gaps, fonts and the controls' own paddings
// stay as designed.
namespace gap {
constexpr int content = 10;    // above the step indicator and below the button row
constexpr int steps = 10;      // below the step indicator
constexpr int title_above = 7; // in a card, above its title
constexpr int title_below = 3;
constexpr int body_below = 7;  // in a card, below its last row
constexpr int card = 8;         // between two cards
constexpr int rows = 3;        // between the rows of the certificate card
constexpr int button_row = 8;  // above the sign button
} // namespace gap

} // namespace

std::pair<QFrame*, QLabel*> QuilloraApp::_create_card(QWidget* parent, const std::string& icon,
                                                     const std::string& title_key) {
    auto* card = new QFrame(parent);
    card->setObjectName("card");
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = themed_frame(card, "Card.TFrame");
    auto* header_row = row_layout(header);
    header_row->setContentsMargins(20, gap::title_above, 20, gap::title_below);
    auto* icon_label = new EmojiIconLabel(q(icon), header);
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

void QuilloraApp::_create_widgets(const Settings& settings) {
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
    globe_label = new EmojiIconLabel(q(emoji(GLOBE) + " "), header);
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

    // Made where setWidget puts it: moving a built tree into the viewport
    // would restyle every widget in it once more.
    scroll_frame = themed_frame(canvas->viewport(), "TFrame");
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
    content_layout->setContentsMargins(30, gap::content, 30, gap::content);
    content_layout->setSpacing(0);
    scroll_layout->addWidget(content);
    scroll_layout->addStretch(1);

    step_indicator =
        new StepIndicator(content, {"PDF", "certificate", "position", "TSA"}, current_step);
    content_layout->addWidget(step_indicator);
    content_layout->addSpacing(gap::steps);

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
        // Cards are gap::card apart; the button row keeps its own gap below the last.
        if (cards_layout->count() > 0)
            cards_layout->addSpacing(gap::card);
        cards_layout->addWidget(card);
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
        row->setContentsMargins(20, 0, 20, gap::body_below);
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
    {
        // The signatures the document already carries, below its name; hidden
        // until a document is chosen and while it carries none.
        sig_row = body(pdf_card);
        sig_row->setObjectName("sig_row");
        auto* row = row_layout(sig_row);
        row->setContentsMargins(20, 0, 20, gap::body_below);
        sig_mark = themed_label(sig_row, "sig_mark", QString(), "Card.TLabel");
        sig_line = themed_label(sig_row, "sig_line", QString(), "Card.TLabel");
        sig_line->setWordWrap(true);
        sig_line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        sig_btn = themed_button(sig_row, "sig_btn", tq("sig_button"));
        row->addWidget(sig_mark, 0, Qt::AlignTop);
        row->addSpacing(8);
        row->addWidget(sig_line, 1);
        row->addSpacing(10);
        row->addWidget(sig_btn, 0, Qt::AlignTop);
        sig_row->hide();
    }

    // Card 2: certificate, key, password, remember.
    place_card("\U0001F510", "section_certificate", "cert_card", "cert_title", cert_card,
               cert_title);
    {
        auto* frame = body(cert_card);
        auto* rows = new QVBoxLayout(frame);
        rows->setContentsMargins(20, 0, 20, gap::body_below);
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
            rows->addSpacing(gap::rows);
        };
        file_row("cert_label", "certificate", "cert_status", "cert_btn", cert_label, cert_status,
                 cert_btn);
        {
            // Cards, tokens and the keychain beside the file button.
            auto* row = static_cast<QHBoxLayout*>(rows->itemAt(rows->count() - 2)->layout());
            token_btn = themed_button(frame, "token_btn", tq("from_card_or_keychain"));
            const int at = row->indexOf(cert_btn);
            row->insertWidget(at, token_btn);
            row->insertSpacing(at + 1, 10);
        }
        file_row("key_label", "private_key", "key_status", "key_btn", key_label, key_status,
                 key_btn);

        auto* pass_row = new QHBoxLayout;
        pass_label = themed_label(frame, "pass_label", tq("password_optional"), "Card.TLabel");
        password_entry = new QLineEdit(frame);
        password_entry->setObjectName("password_entry");
        password_entry->setEchoMode(QLineEdit::Password);
        // Fusion masks with U+25CF; the window shows U+2022.
        password_entry->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
        name_style(password_entry, "TEntry");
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
        rows->addSpacing(gap::rows);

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
    {
        // The stamp's look sits beside its place.
        auto* row = static_cast<QHBoxLayout*>(pos_btn->parentWidget()->layout());
        appearance_btn = themed_button(pos_btn->parentWidget(), "appearance_btn", tq("appearance_button"));
        const int at = row->indexOf(pos_btn);
        row->insertWidget(at, appearance_btn);
        row->insertSpacing(at + 1, 10);
    }

    // Card 4: time stamp and lock.
    place_card("\U0001F550", "section_tsa", "tsa_card", "tsa_title", tsa_card, tsa_title);
    {
        auto* frame = body(tsa_card);
        auto* row = row_layout(frame);
        row->setContentsMargins(20, 0, 20, gap::body_below);
        server_label = themed_label(frame, "server_label", tq("server"), "Card.TLabel");
        tsa_combo = new QComboBox(frame);
        tsa_combo->setObjectName("tsa_combo");
        tsa_combo->setEditable(false);
        for (const TsaServer& server : TSA_SERVERS)
            tsa_combo->addItem(q(server.name));
        tsa_combo->setCurrentText(q(DEFAULT_TSA));
        tsa_combo->setMinimumContentsLength(20);
        tsa_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        name_style(tsa_combo, "TCombobox");
        tsa_combo->setAccessibleName(server_label->text());
        server_label->setBuddy(tsa_combo);
        row->addWidget(server_label);
        row->addSpacing(10);
        row->addWidget(tsa_combo);
        row->addSpacing(20);

        // The lock option on the server's row, after the server.
        lock_frame = themed_frame(frame, "Card.TFrame");
        lock_frame->setObjectName("lock_frame");
        row->addWidget(lock_frame);
        auto* lock_row = row_layout(lock_frame);
        lock_checkbox = themed_checkbox(lock_frame, "lock_checkbox", tq("lock_document"));
        lock_checkbox->setChecked(false);
        lock_hint = themed_label(lock_frame, "lock_hint", tq("lock_document_hint"), "Hint.TLabel");
        lock_row->addWidget(lock_checkbox);
        lock_row->addSpacing(5);
        lock_row->addWidget(lock_hint);
        row->addStretch(1);

        // Long-term validation data on a row of its own below: open while an
        // authority is chosen, ticked as it was last time.
        row->setContentsMargins(20, 0, 20, gap::rows);
        auto* ltv_frame = body(tsa_card);
        auto* ltv_row = row_layout(ltv_frame);
        ltv_row->setContentsMargins(20, 0, 20, gap::body_below);
        ltv_checkbox = themed_checkbox(ltv_frame, "ltv_checkbox", tq("long_term_validation"));
        ltv_checkbox->setChecked(settings_bool(settings, LONG_TERM_SETTINGS_KEY).value_or(false));
        ltv_row->addWidget(ltv_checkbox);
        ltv_row->addStretch(1);
    }
    name_style(lang_combo, "TCombobox");

    // Button row.
    content_layout->addSpacing(gap::button_row);
    btn_frame = themed_frame(content, "TFrame");
    btn_frame->setObjectName("btn_frame");
    auto* btn_row = row_layout(btn_frame);
    sign_btn = new EmojiButton(q(emoji(PEN) + "  " + t("sign_pdf")), btn_frame);
    sign_btn->setObjectName("sign_btn");
    sign_btn->setAccessibleName(sign_btn->text());
    sign_btn->setAutoDefault(false);
    name_style(sign_btn, "Primary.TButton");
    btn_row->addStretch(1);
    btn_row->addWidget(sign_btn);
    // Shown at the left of the row only while a signing run lasts.
    progress = new QProgressBar(btn_frame);
    progress->setObjectName("progress");
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedWidth(200);
    name_style(progress, "TProgressbar");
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
    QObject::connect(sig_btn, &QPushButton::clicked, root.get(), [this] { _signatures_button(); });
    QObject::connect(cert_btn, &QPushButton::clicked, root.get(),
                     [this] { _select_certificate(); });
    QObject::connect(token_btn, &QPushButton::clicked, root.get(), [this] { _select_identity(); });
    QObject::connect(key_btn, &QPushButton::clicked, root.get(), [this] { _select_key(); });
    QObject::connect(pos_btn, &QPushButton::clicked, root.get(), [this] { _select_position(); });
    QObject::connect(appearance_btn, &QPushButton::clicked, root.get(), [this] { _edit_appearance(); });
    QObject::connect(show_checkbox, &QCheckBox::toggled, root.get(),
                     [this](bool) { _toggle_password(); });
    QObject::connect(remember_cert_cb, &QCheckBox::clicked, root.get(),
                     [this](bool) { _on_remember_change(); });
    QObject::connect(sign_btn, &QPushButton::clicked, root.get(), [this] { _sign_pdf(); });
    _set_up_tsa_choice(settings);
    QObject::connect(ltv_checkbox, &QCheckBox::clicked, root.get(), [](bool checked) {
        Settings changes = Settings::object();
        changes[LONG_TERM_SETTINGS_KEY] = checked;
        save_settings(changes);
    });
    _update_ltv_option();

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
    QWidget* const order[] = {lang_combo,    pdf_btn,          sig_btn,          token_btn, cert_btn, key_btn,
                              password_entry, show_checkbox,    remember_cert_cb,
                              appearance_btn, pos_btn,     tsa_combo,        lock_checkbox, ltv_checkbox, sign_btn};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
}

} // namespace quillora
