// The main window: names, sizes, scrolling, relabelling, menus and the About box.
#include "compat.h"
#include "config.h"
#include "emoji_text.h"
#include "main_window.h"
#include "off_gui_thread.h"
#include "quillora_gui_test_main.h"
#include "settings.h"
#include "step_indicator.h"
#include "themes.h"
#include "translations.h"
#include "ui_seam.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace quillora;

namespace {

// The writing hand followed by the emoji presentation selector; the title and the sign button both
// begin with it, so the texts compare against this value.
const QString PEN = QString::fromUtf8("\u270D\uFE0F");

// One recorded prompter call: kind names the method, and title and text hold its arguments (for
// "open" the filter string goes into text).
struct Call {
    std::string kind;
    std::string title;
    std::string text;
};

// Answers dialogs from a script and remembers what was shown.
class ScriptedPrompter : public UiPrompter {
  public:
    // Not owned; it points at the test object's calls_, which lives as long as the prompter stays
    // installed (from initTestCase to cleanupTestCase).
    std::vector<Call>* calls;
    explicit ScriptedPrompter(std::vector<Call>* log) : calls(log) {}
    std::optional<std::string> get_open_file_name(QWidget*, const std::string& title,
                                                  const std::string& filters) override {
        // No path is ever returned, so any file picker a test triggers behaves as if cancelled.
        calls->push_back({"open", title, filters});
        return std::nullopt;
    }
    void information(QWidget*, const std::string& title, const std::string& text) override {
        calls->push_back({"information", title, text});
    }
    void warning(QWidget*, const std::string& title, const std::string& text) override {
        calls->push_back({"warning", title, text});
    }
    void error(QWidget*, const std::string& title, const std::string& text) override {
        calls->push_back({"error", title, text});
    }
    bool question(QWidget*, const std::string& title, const std::string& text) override {
        calls->push_back({"question", title, text});
        // Every question is answered no, so nothing that waits on a confirmation goes ahead.
        return false;
    }
};

// The settings file the window reads and writes. init and cleanup delete it, so each test starts
// from defaults unless it writes one first.
QString settings_path() { return QDir::home().filePath(".quillora_settings"); }

void write_settings(const QByteArray& json) {
    QFile file(settings_path());
    // QVERIFY inside a void helper only returns from the helper; the failure is still recorded for
    // the running test, and the write is skipped.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(json);
}

// A missing file or one that is not a JSON object gives an empty object, so
// value(...).toBool(default) falls back to the default and the callers pick defaults that fail the
// check.
QJsonObject read_settings() {
    QFile file(settings_path());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Fails the test if the code is not in the combo box. setCurrentIndex does not emit activated,
// which is the signal a user's pick sends; emitting it by hand also reproduces a pick of the entry
// that is already current.
void pick_language(QuilloraApp& app, const QString& code) {
    const int index = app.lang_combo->findText(code);
    QVERIFY(index >= 0);
    app.lang_combo->setCurrentIndex(index);
    Q_EMIT app.lang_combo->activated(index);
}

QString menu_title(const QuilloraApp& app, int index) {
    // Index 0 is the application menu and index 1 is Help.
    return app.menubar->actions().at(index)->text();
}

// Sends a purely vertical angle delta with no pixel delta at a point 5,5 inside the target.
// sendEvent delivers it synchronously, so the scroll bar can be read straight afterwards.
void send_wheel(QWidget* target, int delta) {
    const QPointF local(5, 5);
    QWheelEvent event(local, target->mapToGlobal(local), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

  private:
    // Receives every prompter call made during the run; init empties it, so each test sees only
    // its own calls.
    std::vector<Call> calls_;

    // Each test gets a new window that reads the settings file as it stands at that moment.
    std::unique_ptr<QuilloraApp> make_app() {
        auto app = std::make_unique<QuilloraApp>();
        return app;
    }

  private Q_SLOTS:
    void initTestCase() {
        // Installed once for the whole run, so no test ever opens a real modal dialog.
        set_ui_prompter(std::make_unique<ScriptedPrompter>(&calls_));
    }
    void cleanupTestCase() { set_ui_prompter(nullptr); }
    void init() {
        // The language is process-wide state kept outside the window, so it is reset to English
        // around every test; otherwise a test that switched to Czech would change the next one.
        set_language("en");
        calls_.clear();
        QFile::remove(settings_path());
    }
    void cleanup() {
        set_language("en");
        QFile::remove(settings_path());
    }

    // Checks by objectName that every named control exists somewhere under the window, then that
    // the public members point at those same objects.
    void every_named_control_exists() {
        auto app = make_app();
        QMainWindow* root = app->root.get();
        const char* const names[] = {
            "pdf_card",    "cert_card",     "pos_card",       "tsa_card",         "pdf_title",
            "cert_title",  "pos_title",     "tsa_title",      "pdf_status",       "pdf_btn",
            "cert_label",  "cert_status",   "cert_btn",       "key_label",        "key_status",
            "key_btn",     "pass_label",    "password_entry", "show_checkbox",    "remember_cert_cb",
            "pos_status",  "pos_btn",       "server_label",   "tsa_combo",        "lock_frame",
            "lock_checkbox", "lock_hint",   "ltv_checkbox",   "btn_frame",      "sign_btn",         "progress",
            "canvas",      "scroll_frame",  "step_indicator", "lang_combo",       "menubar",
            "app_menu",    "help_menu"};
        for (const char* name : names)
            QVERIFY2(root->findChild<QObject*>(name) != nullptr, name);
        QCOMPARE(root->findChild<QPushButton*>("sign_btn"), app->sign_btn);
        QCOMPARE(root->findChild<QLineEdit*>("password_entry"), app->password_entry);
        QCOMPARE(root->findChild<QScrollArea*>("canvas"), app->canvas);
        // The scroll area shows scroll_frame, which holds the whole form.
        QCOMPARE(app->canvas->widget(), static_cast<QWidget*>(app->scroll_frame));
        // The step indicator has four steps, keyed in the order of the four cards.
        QVERIFY(app->step_indicator->step_keys ==
                (std::vector<std::string>{"PDF", "certificate", "position", "TSA"}));
    }

    void styles_follow_the_card_table() {
        auto app = make_app();
        // Every widget carries a style class name; the prefix before the dot selects the variant,
        // e.g. Muted for the status lines and Primary for the sign button.
        const std::pair<QWidget*, const char*> expected[] = {
            {app->pdf_status, "Muted.TLabel"},     {app->cert_label, "Card.TLabel"},
            {app->cert_status, "Muted.TLabel"},    {app->key_label, "Card.TLabel"},
            {app->key_status, "Muted.TLabel"},     {app->pass_label, "Card.TLabel"},
            {app->pos_status, "Muted.TLabel"},     {app->server_label, "Card.TLabel"},
            {app->lock_hint, "Hint.TLabel"},       {app->pdf_btn, "TButton"},
            {app->sign_btn, "Primary.TButton"},    {app->password_entry, "TEntry"},
            {app->tsa_combo, "TCombobox"},         {app->lock_checkbox, "TCheckbutton"},
            {app->progress, "TProgressbar"},       {app->pdf_title, "Subheading.TLabel"},
            {app->lock_frame, "Card.TFrame"},      {app->btn_frame, "TFrame"},
            {app->scroll_frame, "TFrame"}};
        for (const auto& [widget, style] : expected)
            QCOMPARE(style_name(widget), std::string(style));
    }

    void initial_contents() {
        auto app = make_app();
        QCOMPARE(app->root->windowTitle(), QString("Quillora - Digital PDF Signing"));
        QCOMPARE(app->title_label->text(), PEN + " Quillora");
        QCOMPARE(app->globe_label->text(), QString::fromUtf8("\U0001F310 "));
        QCOMPARE(app->pdf_status->text(), QString("No file selected"));
        QCOMPARE(app->pos_status->text(),
                 QString("Position not selected - click to select location in document"));
        QCOMPARE(app->sign_btn->text(), PEN + "  Sign PDF");
        // English is the default when no settings file exists, which init guarantees.
        QCOMPARE(app->lang_var(), std::string("en"));
        QCOMPARE(app->lang_combo->count(), 2);
        QCOMPARE(app->lang_combo->itemText(0), QString("en"));
        QCOMPARE(app->lang_combo->itemText(1), QString("cs"));
        QVERIFY(!app->lang_combo->isEditable());
        QStringList servers;
        for (int i = 0; i < app->tsa_combo->count(); ++i)
            servers << app->tsa_combo->itemText(i);
        // The last two entries are the no-authority choice and a free entry; the first one is
        // selected by default.
        QCOMPARE(servers, QStringList({"Digicert", "Sectigo", "FreeTSA", "Bez TSA", "Other..."}));
        QCOMPARE(app->tsa_var(), std::string("Digicert"));
        QVERIFY(!app->tsa_combo->isEditable());
        QVERIFY(!app->show_pass_var());
        QVERIFY(!app->lock_doc_var());
        QVERIFY(app->password_entry->text().isEmpty());
        QCOMPARE(app->password_entry->echoMode(), QLineEdit::Password);
        // The style must report this exact character for masking the password.
        QCOMPARE(app->password_entry->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter,
                                                         nullptr, app->password_entry),
                 0x2022);
        // A range of 0 to 0 makes the Qt progress bar show a busy indicator rather than a
        // percentage; it stays hidden until a signing run starts.
        QCOMPARE(app->progress->minimum(), 0);
        QCOMPARE(app->progress->maximum(), 0);
        QCOMPARE(app->progress->width(), 200);
        QVERIFY(app->progress->isHidden());
        // Nothing is chosen yet: no PDF, certificate, key or position.
        QVERIFY(!app->pdf_path && !app->cert_path && !app->key_path && !app->signature_position);
    }

    // With nothing chosen, the step is 0, the sign button is disabled and the status lists every
    // missing item in card order.
    void fresh_start_lists_everything_missing() {
        auto app = make_app();
        QCOMPARE(app->current_step, 0);
        QCOMPARE(app->step_indicator->current, 0);
        QVERIFY(!app->sign_btn->isEnabled());
        QCOMPARE(app->status_var(),
                 std::string("Missing: PDF, Certificate (.p12/.crt), Private key (.pem), position"));
    }

    // Rows for the settings file: an empty value means no file is written. Only an explicit false
    // unticks the box; a missing key, a non-boolean value and unparseable JSON all leave it
    // ticked.
    void remember_box_follows_the_settings_data() {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<bool>("ticked");
        QTest::newRow("no file") << QByteArray() << true;
        QTest::newRow("absent") << QByteArray(R"({"language": "en"})") << true;
        QTest::newRow("false") << QByteArray(R"({"remember_certificate": false})") << false;
        QTest::newRow("true") << QByteArray(R"({"remember_certificate": true})") << true;
        QTest::newRow("not a bool") << QByteArray(R"({"remember_certificate": "no"})") << true;
        QTest::newRow("broken file") << QByteArray("{not json") << true;
    }
    void remember_box_follows_the_settings() {
        QFETCH(QByteArray, settings);
        QFETCH(bool, ticked);
        // init has already deleted the file, so the "no file" row really starts without one.
        if (!settings.isEmpty())
            write_settings(settings);
        auto app = make_app();
        QCOMPARE(app->remember_cert_var(), ticked);
    }

    // Validation data needs a time stamp; the choice outlives the window.
    void long_term_box_follows_the_authority_and_is_remembered() {
        // The long-term checkbox starts unticked and in English.
        auto app = make_app();
        QCOMPARE(app->ltv_checkbox->text(), QString("Add long-term validation data (LTV)"));
        QVERIFY(!app->ltv_checkbox->isChecked());
        app->tsa_combo->setCurrentText(QString::fromStdString(quillora::NO_TSA));
        // With no authority selected, the box is disabled.
        QVERIFY(!app->ltv_checkbox->isEnabled());
        app->tsa_combo->setCurrentText(QString::fromStdString(quillora::DEFAULT_TSA));
        QVERIFY(app->ltv_checkbox->isEnabled());
        // A click both ticks the box and writes the choice to the settings file at once, before
        // any signing.
        app->ltv_checkbox->click();
        QVERIFY(app->ltv_var());
        // The default of false means this passes only if true was really stored.
        QCOMPARE(read_settings().value("long_term_validation").toBool(false), true);

        // A second window reads the stored choice and starts ticked.
        auto again = make_app();
        QVERIFY(again->ltv_checkbox->isChecked());
        // Ticked but without an authority it does not apply.
        again->tsa_combo->setCurrentText(QString::fromStdString(quillora::NO_TSA));
        // ltv_var needs both the tick and an authority; the box stays ticked on screen.
        QVERIFY(!again->ltv_var());
        again->tsa_combo->setCurrentText(QString::fromStdString(quillora::DEFAULT_TSA));
        again->ltv_checkbox->click();
        // The default of true means this passes only if the untick was stored as false.
        QCOMPARE(read_settings().value("long_term_validation").toBool(true), false);
    }

    void window_size_and_minimum() {
        auto app = make_app();
        // The window opens at 800x700, and its minimum is 750x600.
        QCOMPARE(app->root->size(), QSize(800, 700));
        QCOMPARE(app->root->minimumSize(), QSize(750, 600));
        app->root->show();
        QVERIFY(QTest::qWaitForWindowExposed(app->root.get()));
        // A request below the minimum is clamped by Qt; processEvents lets the resize take effect
        // before the size is read.
        app->root->resize(500, 400);
        QCoreApplication::processEvents();
        QVERIFY(app->root->width() >= 750);
        QVERIFY(app->root->height() >= 600);
    }

    // At the opening size the whole form, the sign button included, is in
    // view without scrolling, in every language.
    void form_fits_the_opening_size_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("cs") << "cs";
    }
    // The language is switched before showing, so the longer Czech texts are the ones laid out.
    void form_fits_the_opening_size() {
        QFETCH(QString, language);
        auto app = make_app();
        pick_language(*app, language);
        app->root->show();
        QVERIFY(QTest::qWaitForWindowExposed(app->root.get()));
        QCoreApplication::processEvents();
        QCOMPARE(app->root->size(), QSize(800, 700));
        // The view must still be at the top; a non-zero value would mean it had to scroll.
        QCOMPARE(app->canvas->verticalScrollBar()->value(), 0);
        const QWidget* viewport = app->canvas->viewport();
        const QRect sign(app->sign_btn->mapTo(viewport, QPoint(0, 0)), app->sign_btn->size());
        // The failure message records both geometries, so a layout that overflows shows by how
        // much.
        const QByteArray where = QStringLiteral("sign button at %1,%2 %3x%4, viewport %5x%6, content %7 high")
                                     .arg(sign.x()).arg(sign.y()).arg(sign.width()).arg(sign.height())
                                     .arg(viewport->width()).arg(viewport->height())
                                     .arg(app->scroll_frame->height()).toUtf8();
        // The button's rectangle is mapped into viewport coordinates and must lie entirely inside
        // the visible area.
        QVERIFY2(viewport->rect().contains(sign), where.constData());
        // The lock option above it too.
        const QRect lock(app->lock_checkbox->mapTo(viewport, QPoint(0, 0)), app->lock_checkbox->size());
        QVERIFY(viewport->rect().contains(lock));
    }

    void content_keeps_its_width_data() {
        QTest::addColumn<int>("window_width");
        QTest::newRow("minimum") << 750;
        QTest::newRow("first") << 800;
        QTest::newRow("wide") << 1200;
    }
    // The form keeps a fixed width of 800 whatever the window width, and horizontal scrolling is
    // switched off, so the horizontal range stays 0.
    void content_keeps_its_width() {
        QFETCH(int, window_width);
        auto app = make_app();
        app->root->resize(window_width, 700);
        app->root->show();
        QVERIFY(QTest::qWaitForWindowExposed(app->root.get()));
        QCoreApplication::processEvents();
        QCOMPARE(app->scroll_frame->width(), 800);
        QCOMPARE(app->canvas->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(app->canvas->horizontalScrollBar()->maximum(), 0);
        // The vertical bar must be visible at every width tested, all at the same height of 700.
        QVERIFY(app->canvas->verticalScrollBar()->isVisible());
        const QWidget* viewport = app->canvas->viewport();
        // The sign button's right edge, in viewport coordinates.
        const int sign_right =
            app->sign_btn->mapTo(viewport, QPoint(app->sign_btn->width(), 0)).x();
        // At 750 the narrower viewport cuts off the right end of the fixed-width form; at 1200 the
        // viewport is wider than the form.
        if (window_width == 750)
            QVERIFY2(sign_right > viewport->width(), "the sign button's right end is cut off");
        else if (window_width == 1200)
            QVERIFY(viewport->width() > app->scroll_frame->width());
    }

    void header_and_status_bar_heights() {
        auto app = make_app();
        app->root->show();
        QVERIFY(QTest::qWaitForWindowExposed(app->root.get()));
        QWidget* header = app->root->findChild<QWidget*>("header");
        QWidget* status_bar = app->root->findChild<QWidget*>("status_bar");
        QVERIFY(header && status_bar);
        // The header is 80 px high and the status bar 40 px; pixel 5,5 of each is sampled for its
        // background colour, away from the text.
        QCOMPARE(header->height(), 80);
        QCOMPARE(status_bar->height(), 40);
        const QImage band = header->grab().toImage();
        QCOMPARE(band.pixelColor(5, 5), QColor("#4F46E5"));
        QCOMPARE(status_bar->grab().toImage().pixelColor(5, 5), QColor("#F1F5F9"));
        // Cards: white inside, a 1 px border of the border colour.
        const QImage card = app->pdf_card->grab().toImage();
        // In the middle of the card's height, column 0 is the border and column 2 is already
        // inside it.
        QCOMPARE(card.pixelColor(0, card.height() / 2), QColor("#E2E8F0"));
        QCOMPARE(card.pixelColor(2, card.height() / 2), QColor("#FFFFFF"));
    }

    void emoji_draw_in_colour() {
        auto app = make_app();
        // Skipped before the window is shown when the toolkit cannot draw colour emoji.
        if (!supports_emoji())
            QSKIP("toolkit without colour emoji");
        app->root->show();
        QVERIFY(QTest::qWaitForWindowExposed(app->root.get()));
        // The writing hand is yellow in colour emoji fonts; the title and the
        // sign button show it on indigo.
        const auto has_yellow = [](QWidget* widget) {
            const QImage image = widget->grab().toImage();
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    // Only a yellowish pixel passes: strong red and green with little blue. The
                    // indigo background fails the red test, so any hit comes from the emoji.
                    if (c.red() > 200 && c.green() > 140 && c.blue() < 120)
                        return true;
                }
            return false;
        };
        QVERIFY(has_yellow(app->title_label));
        // The button starts disabled with nothing chosen, so it is enabled before it is grabbed.
        app->sign_btn->setEnabled(true);
        QVERIFY(has_yellow(app->sign_btn));
    }

    // Each emoji run is laid out and drawn into its pixmap once: a second
    // window with the same texts paints from the shared runs.
    void a_second_window_reuses_the_emoji_runs() {
        auto first = make_app();
        if (!supports_emoji())
            QSKIP("toolkit without colour emoji");
        first->root->show();
        QVERIFY(QTest::qWaitForWindowExposed(first->root.get()));
        (void)first->root->grab();
        // The counters are process-wide totals. Their values after the first window paints are the
        // baseline that the second window must not raise.
        const std::size_t layouts = emoji_text_detail::run_layouts();
        const std::size_t renders = emoji_text_detail::run_renders();
        QVERIFY(layouts > 0);
        QVERIFY(renders > 0);
        (void)first->root->grab();
        auto second = make_app();
        second->root->show();
        QVERIFY(QTest::qWaitForWindowExposed(second->root.get()));
        (void)second->root->grab();
        // The second window shows the same texts, so it must reuse the existing layouts and
        // pixmaps rather than add new ones.
        QCOMPARE(emoji_text_detail::run_layouts(), layouts);
        QCOMPARE(emoji_text_detail::run_renders(), renders);
        // text() and the accessible names stay the plain text.
        QCOMPARE(second->title_label->text(), PEN + QStringLiteral(" Quillora"));
        // The accessible name is the plain text, not anything about how the emoji is drawn.
        QCOMPARE(second->globe_label->accessibleName(), second->globe_label->text());
    }

    void language_switch_relabels_the_window() {
        auto app = make_app();
        // User entries are set before the switch to check that relabelling leaves them alone.
        app->password_entry->setText("secret");
        app->lock_checkbox->setChecked(true);
        app->remember_cert_cb->setChecked(false);
        app->tsa_combo->setCurrentText("Bez TSA");
        pick_language(*app, "cs");

        // The pick changes both the global language and the stored setting.
        QCOMPARE(get_language(), std::string("cs"));
        QCOMPARE(read_settings().value("language").toString(), QString("cs"));
        const auto cs = [](const char* s) { return QString::fromUtf8(s); };
        QCOMPARE(app->root->windowTitle(), cs("Quillora - Digitální podepisování PDF"));
        QCOMPARE(app->about_action->text(), cs("O aplikaci Quillora"));
        QCOMPARE(app->help_menu->title(), cs("Nápověda"));
        QCOMPARE(app->website_action->text(), cs("Navštívit web"));
        // The step labels are translated too; index 1 is the certificate step and index 2 the
        // position step.
        QCOMPARE(app->step_indicator->step_labels[1].label->text(), cs("Certifikát (.p12/.crt)"));
        QCOMPARE(app->step_indicator->step_labels[2].label->text(), cs("pozice"));
        QCOMPARE(app->pdf_title->text(), cs("1. PDF dokument"));
        QCOMPARE(app->cert_title->text(), cs("2. Certifikát a privátní klíč"));
        QCOMPARE(app->pos_title->text(), cs("3. Pozice podpisu v PDF"));
        QCOMPARE(app->tsa_title->text(), cs("4. Časové razítko (TSA)"));
        QCOMPARE(app->lock_checkbox->text(), cs("Zamknout dokument po podpisu"));
        QCOMPARE(app->lock_hint->text(), cs("(zabrání dalším podpisům)"));
        QCOMPARE(app->ltv_checkbox->text(), cs("Přidat data pro dlouhodobé ověření (LTV)"));
        QCOMPARE(app->cert_label->text(), cs("Certifikát (.p12/.crt):"));
        QCOMPARE(app->key_label->text(), cs("Priv. klíč (.pem):"));
        QCOMPARE(app->pass_label->text(), cs("Heslo (volitelné):"));
        QCOMPARE(app->show_checkbox->text(), cs("Zobrazit"));
        QCOMPARE(app->remember_cert_cb->text(), cs("Zapamatovat certifikát a heslo"));
        QCOMPARE(app->server_label->text(), cs("Server:"));
        QCOMPARE(app->pdf_btn->text(), cs("Vybrat PDF..."));
        QCOMPARE(app->cert_btn->text(), cs("Vybrat..."));
        QCOMPARE(app->key_btn->text(), cs("Vybrat..."));
        QCOMPARE(app->pos_btn->text(), cs("Vybrat pozici..."));
        QCOMPARE(app->sign_btn->text(), PEN + cs("  Podepsat PDF"));
        QCOMPARE(app->pdf_status->text(), cs("Žádný soubor nevybrán"));
        QCOMPARE(app->cert_status->text(), cs("Nevybrán"));
        QCOMPARE(app->key_status->text(), cs("Nevybrán"));
        QCOMPARE(app->pos_status->text(),
                 cs("Pozice nevybrána - klikněte pro výběr místa v dokumentu"));
        // The missing-items status is rebuilt in Czech in the same order.
        QCOMPARE(app->status_var(),
                 std::string("Chybí: PDF, Certifikát (.p12/.crt), Priv. klíč (.pem), pozice"));

        // Accessible names follow the visible texts.
        for (QWidget* w : std::initializer_list<QWidget*>{
                 app->pdf_title, app->cert_label, app->pdf_btn, app->sign_btn, app->lock_checkbox,
                 app->pos_status, app->status_label})
            QCOMPARE(w->accessibleName(), w->property("text").toString());
        // The password field has no text of its own, so its accessible name is taken from its
        // label.
        QCOMPARE(app->password_entry->accessibleName(), cs("Heslo (volitelné):"));

        // Index 4, the free-entry item, is translated, while index 3 keeps its text, which is also
        // the current selection.
        QCOMPARE(app->tsa_combo->itemText(4), cs("Jiný..."));

        // Untouched.
        QCOMPARE(menu_title(*app, 0), QString("Quillora"));
        QCOMPARE(app->title_label->text(), PEN + " Quillora");
        QCOMPARE(app->globe_label->text(), QString::fromUtf8("\U0001F310 "));
        QCOMPARE(app->lang_combo->itemText(0), QString("en"));
        QCOMPARE(app->tsa_combo->itemText(3), QString("Bez TSA"));
        QCOMPARE(app->tsa_var(), std::string("Bez TSA"));
        QCOMPARE(app->password_entry->text(), QString("secret"));
        QVERIFY(app->lock_doc_var());
        QVERIFY(!app->remember_cert_var());
        // Relabelling keeps the style class as well.
        QCOMPARE(style_name(app->pdf_status), std::string("Muted.TLabel"));

        // Switching back restores the English texts and stores en again.
        pick_language(*app, "en");
        QCOMPARE(app->root->windowTitle(), QString("Quillora - Digital PDF Signing"));
        QCOMPARE(menu_title(*app, 1), QString("Help"));
        QCOMPARE(read_settings().value("language").toString(), QString("en"));
    }

    void picking_the_same_language_still_stores_it() {
        // An existing setting is written first, to check that storing the language keeps the other
        // keys.
        write_settings(R"({"remember_certificate": false})");
        auto app = make_app();
        // en is already current, yet the pick is still written to the settings file.
        pick_language(*app, "en");
        const QJsonObject settings = read_settings();
        QCOMPARE(settings.value("language").toString(), QString("en"));
        QCOMPARE(settings.value("remember_certificate").toBool(true), false);
        QCOMPARE(app->pdf_btn->text(), QString("Select PDF..."));
    }

    void czech_loads_qt_translations() {
        auto app = make_app();
        // Qt's own dialog strings go through its translation catalogue; loading Czech must change
        // them, and switching back must restore the English catalogue.
        const QString yes_before = QCoreApplication::translate("QPlatformTheme", "&Yes");
        pick_language(*app, "cs");
        const QString yes_cs = QCoreApplication::translate("QPlatformTheme", "&Yes");
        pick_language(*app, "en");
        // This check comes before the skip, so restoring English is verified even where the Czech
        // catalogue is missing.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), yes_before);
        if (yes_cs == yes_before)
            QSKIP("Qt's Czech translations are not installed");
        QCOMPARE(yes_cs, QString("&Ano"));
    }

    // Rows for the certificate path and the key status in Czech. A .p12 or .pfx ending, in any
    // case, marks the key as not needed; a .crt still needs one. A bare ".p12" name and no
    // certificate give the plain "not chosen" text.
    void key_status_rules_data() {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ID.PFX") << "/home/me/ID.PFX" << QString::fromUtf8("(není potřeba pro .p12)");
        QTest::newRow("p12") << "/home/me/id.p12" << QString::fromUtf8("(není potřeba pro .p12)");
        QTest::newRow("me.crt") << "/home/me/me.crt" << QString::fromUtf8("Nevybrán");
        QTest::newRow("hidden .p12") << "/home/me/.p12" << QString::fromUtf8("Nevybrán");
        QTest::newRow("none") << "" << QString::fromUtf8("Nevybrán");
    }
    void key_status_rules() {
        QFETCH(QString, certificate);
        QFETCH(QString, expected);
        auto app = make_app();
        // A placeholder certificate status is set, and it must survive the relabel untouched.
        if (!certificate.isEmpty()) {
            app->cert_path = certificate.toStdString();
            app->cert_status->setText("chosen.file");
        }
        pick_language(*app, "cs");
        QCOMPARE(app->key_status->text(), expected);
        if (!certificate.isEmpty())
            QCOMPARE(app->cert_status->text(), QString("chosen.file"));
    }

    // Texts that show a chosen file or position are kept through the language switch, and the
    // missing list in Czech drops every chosen item.
    void chosen_items_keep_their_texts() {
        auto app = make_app();
        app->pdf_path = "/docs/contract.pdf";
        app->pdf_status->setText("contract.pdf");
        app->key_path = "/keys/me.pem";
        app->key_status->setText("me.pem");
        app->signature_position = SelectedPosition{0, 72, 640, 200, 60};
        app->pos_status->setText("Page 1, (72, 640)");
        pick_language(*app, "cs");
        QCOMPARE(app->pdf_status->text(), QString("contract.pdf"));
        QCOMPARE(app->key_status->text(), QString("me.pem"));
        QCOMPARE(app->pos_status->text(), QString("Page 1, (72, 640)"));
        // Only the certificate is missing, since the key and position were set.
        QCOMPARE(app->status_var(), std::string("Chybí: Certifikát (.p12/.crt)"));
    }

    // Fields are assigned directly, so _update_step is called by hand to recompute the step, the
    // button and the status.
    void gate_with_everything_chosen() {
        auto app = make_app();
        app->pdf_path = "/docs/a.pdf";
        app->cert_path = "/certs/id.p12";
        app->signature_position = SelectedPosition{0, 10, 10, 200, 60};
        app->_update_step();
        // Step 3 is the last of the four steps. No key is set, so a .p12 certificate must be
        // enough to reach it.
        QCOMPARE(app->current_step, 3);
        QCOMPARE(app->step_indicator->current, 3);
        QVERIFY(app->sign_btn->isEnabled());
        QCOMPARE(app->status_var(), std::string("Ready to sign"));
        pick_language(*app, "cs");
        // The ready status follows the language.
        QCOMPARE(app->status_var(), std::string("Připraven k podpisu"));
    }

    void menus_and_about_box() {
        auto app = make_app();
        QCOMPARE(app->menubar, app->root->menuBar());
        QCOMPARE(menu_title(*app, 0), QString("Quillora"));
        QCOMPARE(menu_title(*app, 1), QString("Help"));
        // The application menu has two actions and Help has one.
        QCOMPARE(app->app_menu->actions().size(), 2);
        QCOMPARE(app->help_menu->actions().size(), 1);
        QCOMPARE(app->app_menu->actions().at(0)->text(), QString("About Quillora"));
        QCOMPARE(app->app_menu->actions().at(1)->text(), QString("Update trusted lists"));
        QCOMPARE(app->help_menu->actions().at(0)->text(), QString("Visit Website"));

        pick_language(*app, "cs");
        QCOMPARE(menu_title(*app, 0), QString("Quillora"));
        QCOMPARE(app->trusted_lists_action->text(), QString::fromUtf8("Aktualizovat důvěryhodné seznamy"));
        // Triggering About goes through the scripted prompter: a single information call whose
        // title follows the language while the body keeps its fixed text.
        app->about_action->trigger();
        QCOMPARE(calls_.size(), std::size_t(1));
        QCOMPARE(calls_[0].kind, std::string("information"));
        QCOMPARE(QString::fromStdString(calls_[0].title), QString::fromUtf8("O aplikaci Quillora"));
        QCOMPARE(calls_[0].text,
                 std::string("Quillora v1.0\n\nDigital PDF Signing Tool\nhttps://quillora.app"));
    }

    // wheel_steps keeps only the sign of the delta: 0 gives 0, any positive value 1 and any
    // negative value -1, however large.
    void wheel_steps_only_count_the_sign() {
        QCOMPARE(wheel_steps(0), 0);
        QCOMPARE(wheel_steps(1), 1);
        QCOMPARE(wheel_steps(120), 1);
        QCOMPARE(wheel_steps(100000), 1);
        QCOMPARE(wheel_steps(-1), -1);
        QCOMPARE(wheel_steps(-240), -1);
    }

    void wheel_scrolls_one_unit_per_event_data() {
        QTest::addColumn<int>("delta");
        QTest::addColumn<int>("units");  // positive: towards the top
        QTest::newRow("0") << 0 << 0;
        QTest::newRow("1") << 1 << 1;
        QTest::newRow("120") << 120 << 1;
        QTest::newRow("960") << 960 << 1;
        QTest::newRow("-1") << -1 << -1;
        QTest::newRow("-120") << -120 << -1;
    }
    void wheel_scrolls_one_unit_per_event() {
        QFETCH(int, delta);
        QFETCH(int, units);
        auto app = make_app();
        // The form fits the opening size; at the smallest size it scrolls.
        app->root->resize(app->root->minimumSize());
        app->root->show();
        QVERIFY(QTest::qWaitForWindowExposed(app->root.get()));
        QScrollBar* bar = app->canvas->verticalScrollBar();
        // The range must exceed two steps, so one step either way from the middle stays inside it
        // and is not clamped.
        QVERIFY2(bar->maximum() > 2 * bar->singleStep(), "content taller than the view");
        const int start = bar->maximum() / 2;
        // Over a label, a combo box (which must not change its entry) and the
        // view itself: the same one unit everywhere in the window.
        for (QWidget* target : std::initializer_list<QWidget*>{
                 app->pdf_status, app->tsa_combo, app->canvas->viewport(), app->lang_combo}) {
            bar->setValue(start);
            send_wheel(target, delta);
            // E.g. delta 960 gives units 1, so the bar ends one singleStep above the start; delta
            // 0 leaves it unchanged.
            QCOMPARE(bar->value(), start - units * bar->singleStep());
        }
        // Neither combo box changed its selection.
        QCOMPARE(app->tsa_var(), std::string("Digicert"));
        QCOMPARE(app->lang_var(), std::string("en"));
    }

    void back_and_forward_buttons_do_not_scroll() {
        auto app = make_app();
        app->root->show();
        QVERIFY(QTest::qWaitForWindowExposed(app->root.get()));
        QScrollBar* bar = app->canvas->verticalScrollBar();
        bar->setValue(bar->maximum() / 2);
        const int start = bar->value();
        // Back and forward mouse buttons over the form must not move the scroll bar.
        QTest::mouseClick(app->pdf_status, Qt::BackButton);
        QTest::mouseClick(app->pdf_status, Qt::ForwardButton);
        QCOMPARE(bar->value(), start);
    }

    void tab_order_follows_the_cards() {
        auto app = make_app();
        const QList<QWidget*> expected = {app->lang_combo,    app->pdf_btn,       app->cert_btn,
                                          app->key_btn,       app->password_entry, app->show_checkbox,
                                          app->remember_cert_cb, app->pos_btn,    app->tsa_combo,
                                          app->lock_checkbox, app->sign_btn};
        QList<QWidget*> seen;
        QWidget* w = app->lang_combo;
        // Walks the focus chain from the language box, collecting each expected tab-focusable
        // widget the first time it is reached. The 500-step guard ends the walk if the chain
        // cycles without reaching them all.
        for (int guard = 0; guard < 500 && seen.size() < expected.size(); ++guard) {
            if (w->focusPolicy() & Qt::TabFocus && expected.contains(w) && !seen.contains(w))
                seen << w;
            w = w->nextInFocusChain();
        }
        QCOMPARE(seen, expected);
    }

    void return_presses_the_sign_button_only_when_enabled() {
        auto app = make_app();
        app->root->show();
        app->root->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(app->root.get()));
        QSignalSpy clicks(app->sign_btn, &QPushButton::clicked);
        app->pdf_btn->setFocus();
        // With the button disabled, Return does nothing even though another button has focus.
        QTest::keyClick(app->root.get(), Qt::Key_Return);
        QCOMPARE(clicks.count(), 0);
        app->pdf_path = "/docs/a.pdf";
        app->cert_path = "/certs/id.pfx";
        app->signature_position = SelectedPosition{0, 10, 10, 200, 60};
        // A .pfx certificate with no key is enough to enable the button.
        app->_update_step();
        // Each press starts a run (of made-up files, so it fails at once) that
        // disables the button until it has reported back.
        QTest::keyClick(app->root.get(), Qt::Key_Return);
        QCOMPARE(clicks.count(), 1);
        // QTRY_VERIFY polls until the failed run has re-enabled the button, so the next press is
        // not lost.
        QTRY_VERIFY(app->sign_btn->isEnabled());
        // The keypad Enter key also presses the sign button.
        QTest::keyClick(app->root.get(), Qt::Key_Enter);
        QCOMPARE(clicks.count(), 2);
        QTRY_VERIFY(app->sign_btn->isEnabled());
        // Also while typing the password.
        app->password_entry->setFocus();
        QTest::keyClicks(app->password_entry, "pw");
        // Return in the password field also signs, and the typed text is kept afterwards.
        QTest::keyClick(app->password_entry, Qt::Key_Return);
        QCOMPARE(clicks.count(), 3);
        QTRY_VERIFY(app->sign_btn->isEnabled());
        QCOMPARE(app->password_entry->text(), QString("pw"));
    }

    void show_checkbox_unmasks_the_password() {
        auto app = make_app();
        // Each click toggles between plain and masked echo.
        app->show_checkbox->click();
        QCOMPARE(app->password_entry->echoMode(), QLineEdit::Normal);
        app->show_checkbox->click();
        QCOMPARE(app->password_entry->echoMode(), QLineEdit::Password);
    }

    // A blocking call (the keychain's) runs on a thread of its own while the
    // GUI thread goes on with its timers, then hands its result back.
    void blocking_calls_leave_the_gui_thread_running() {
        // The work must run on a different thread from this one.
        const auto gui_thread = std::this_thread::get_id();
        // The work waits for a timer of the GUI thread: it only returns true
        // if that thread kept running its events meanwhile.
        std::atomic<bool> gui_ran{false};
        // A zero-delay timer is queued on the GUI thread; it can fire only if that thread keeps
        // processing events while call_off_gui_thread waits.
        QTimer::singleShot(0, [&] { gui_ran = true; });
        std::thread::id worker_thread;
        const bool saw_gui = call_off_gui_thread([&] {
            worker_thread = std::this_thread::get_id();
            // The worker polls for up to 1000 x 10 ms, about 10 s, before it gives up and returns
            // false.
            for (int i = 0; i < 1000 && !gui_ran; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return gui_ran.load();
        });
        QVERIFY(saw_gui);
        QVERIFY(worker_thread != gui_thread);
        bool ran = false;
        // A callable with no result is also supported, and it has run by the time the call
        // returns.
        call_off_gui_thread([&] { ran = true; });
        QVERIFY(ran);
    }

    void run_returns_when_the_window_closes() {
        auto app = make_app();
        // The close is queued, so it runs inside the event loop that run() starts, and run() must
        // then return 0.
        QTimer::singleShot(0, app->root.get(), [&] { app->root->close(); });
        QCOMPARE(app->run(), 0);
    }
};

QUILLORA_GUI_TEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
