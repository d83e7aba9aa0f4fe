// Palette, fonts and the guarded install of the named styles.
#include "log_capture.h"
#include "quillora_gui_test_main.h"
#include "themes.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QScrollBar>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace quillora;

namespace {

// Records what it is asked to do and refuses where told to, as a toolkit
// that lacks a theme or rejects an option would.
class ScriptedEngine : public StyleEngine {
  public:
    // Each refusal switch makes the matching call throw instead of recording its argument.
    // refuse_style names the one style whose install throws.
    std::string refuse_style;
    bool refuse_base_theme = false;
    bool refuse_background = false;

    // Holds only the styles accepted, in the order asked. The refused style and everything
    // apply_theme skips after it are absent.
    std::vector<std::string> installed;
    std::string base_theme;
    std::string background;

    // The throw comes before the assignment, so a refused base theme leaves base_theme empty.
    void set_base_theme(const std::string& name) override {
        if (refuse_base_theme)
            throw std::runtime_error("bad theme name \"" + name + "\"");
        base_theme = name;
    }
    void set_background(QWidget*, const std::string& color) override {
        if (refuse_background)
            throw std::runtime_error("unknown option \"-background\"");
        background = color;
    }
    void install(const ThemeStyle& style) override {
        if (style.name == refuse_style)
            throw std::runtime_error("Invalid state name focus-within");
        installed.push_back(style.name);
    }
};

// The expected order of theme_styles(). Index 10 is "TEntry", so refusing it should leave exactly
// the first ten names installed.
const std::vector<std::string> STYLE_ORDER = {
    "TFrame",          "Card.TFrame",       "TLabel",       "Card.TLabel",
    "Subheading.TLabel", "Muted.TLabel",    "Hint.TLabel",  "Success.TLabel",
    "TButton",         "Primary.TButton",   "TEntry",       "TCombobox",
    "TCheckbutton",    "TScrollbar",        "TProgressbar"};

// Renders the widget and reads one pixel. It works on widgets that were never shown, which lets
// the tests look before show().
QColor pixel(QWidget* widget, int x, int y) { return widget->grab().toImage().pixelColor(x, y); }

} // namespace

// One log capture lives for the whole run. Each case calls skip_to_end() before apply_theme, so
// new_warnings() returns only what that call logged.
class ThemesTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<test::LogCapture> log_;

  private Q_SLOTS:
    void initTestCase() { log_ = std::make_unique<test::LogCapture>(); }
    void cleanupTestCase() { log_.reset(); }

    // Lookup is by exact name. An unknown name, an empty name and "Heading" with a capital letter
    // all get the fallback: Helvetica 13 regular.
    void get_font_table_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("bold");
        QTest::newRow("heading") << "heading" << "SF Pro Display" << 24 << true;
        QTest::newRow("subheading") << "subheading" << "SF Pro Display" << 16 << true;
        QTest::newRow("body") << "body" << "SF Pro Text" << 13 << false;
        QTest::newRow("body_bold") << "body_bold" << "SF Pro Text" << 13 << true;
        QTest::newRow("small") << "small" << "SF Pro Text" << 11 << false;
        QTest::newRow("button") << "button" << "SF Pro Text" << 13 << true;
        QTest::newRow("unknown") << "title" << "Helvetica" << 13 << false;
        QTest::newRow("empty") << "" << "Helvetica" << 13 << false;
        QTest::newRow("case matters") << "Heading" << "Helvetica" << 13 << false;
    }
    void get_font_table() {
        QFETCH(QString, name);
        QFETCH(QString, family);
        QFETCH(int, size);
        QFETCH(bool, bold);
        const FontDescription font = get_font(name.toStdString());
        QCOMPARE(QString::fromStdString(font.family), family);
        QCOMPARE(font.size, size);
        QCOMPARE(font.bold, bold);
        // The same answer every time, installed or not.
        QVERIFY(get_font(name.toStdString()) == font);
    }

    void qfont_carries_the_description() {
        // Sizes become pixel sizes, not point sizes. So "heading" yields pixelSize 24 whatever the
        // screen's DPI.
        const QFont font = make_qfont(get_font("heading"));
        QCOMPARE(font.family(), QString("SF Pro Display"));
        // Design points are logical pixels on every platform.
        QCOMPARE(font.pixelSize(), 24);
        QVERIFY(font.bold());
        QVERIFY(!make_qfont(get_font("small")).bold());
    }

    void palette_is_exact() {
        // The map comparison covers every role and value. An added or missing role fails as surely
        // as a changed colour.
        const std::map<std::string, std::string, std::less<>> expected = {
            {"primary", "#4F46E5"},      {"primary_hover", "#4338CA"},
            {"primary_light", "#E0E7FF"}, {"bg_main", "#F8FAFC"},
            {"bg_card", "#FFFFFF"},      {"bg_section", "#F1F5F9"},
            {"text_primary", "#1E293B"}, {"text_secondary", "#64748B"},
            {"text_muted", "#94A3B8"},   {"text_light", "#FFFFFF"},
            {"success", "#10B981"},      {"border", "#E2E8F0"},
            {"border_focus", "#4F46E5"}};
        QVERIFY(COLORS == expected);
        QCOMPARE(theme_color("success"), QColor(0x10, 0xB9, 0x81));
        // An unknown role throws std::out_of_range rather than returning a default colour.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, theme_color("no_such_role"));
    }

    void styles_come_in_install_order() {
        std::vector<std::string> names;
        for (const ThemeStyle& style : theme_styles())
            names.push_back(style.name);
        QVERIFY(names == STYLE_ORDER);
    }

    void refused_entry_style_stops_the_installs_with_one_warning() {
        QMainWindow root;
        ScriptedEngine engine;
        engine.refuse_style = "TEntry";
        // Installs stop at the first refused style. "Primary.TButton", index 9, is the last one
        // in. The base theme and the background are still set, and the refusal costs one warning
        // carrying the engine's message.
        log_->skip_to_end();
        apply_theme(&root, engine);
        const std::vector<std::string> before(STYLE_ORDER.begin(), STYLE_ORDER.begin() + 10);
        QVERIFY(engine.installed == before);
        QCOMPARE(engine.installed.back(), std::string("Primary.TButton"));
        QCOMPARE(engine.base_theme, std::string("Fusion"));
        QCOMPARE(engine.background, std::string("#F8FAFC"));
        const QStringList warnings = log_->new_warnings();
        QCOMPARE(warnings.size(), 1);
        QVERIFY(warnings[0].endsWith(
            "Some theme styles could not be applied: Invalid state name focus-within"));
    }

    void refused_base_theme_still_installs_everything() {
        QMainWindow root;
        ScriptedEngine engine;
        // A refused base theme does not stop the rest: all fifteen styles and the background are
        // still applied. The single warning mentions the default theme and ends with the engine's
        // message.
        engine.refuse_base_theme = true;
        log_->skip_to_end();
        apply_theme(&root, engine);
        QVERIFY(engine.installed == STYLE_ORDER);
        QCOMPARE(engine.background, std::string("#F8FAFC"));
        const QStringList warnings = log_->new_warnings();
        QCOMPARE(warnings.size(), 1);
        QVERIFY(warnings[0].contains("default theme"));
        QVERIFY(warnings[0].endsWith("bad theme name \"Fusion\""));
    }

    void refused_background_is_logged_and_skipped() {
        QMainWindow root;
        ScriptedEngine engine;
        // A refused background is logged at WARNING level and skipped, and every style is still
        // installed.
        engine.refuse_background = true;
        log_->skip_to_end();
        apply_theme(&root, engine);
        QVERIFY(engine.installed == STYLE_ORDER);
        const QStringList warnings = log_->new_warnings();
        QCOMPARE(warnings.size(), 1);
        QVERIFY(warnings[0].endsWith(
            "[WARNING] Could not configure root background: unknown option \"-background\""));
    }

    void refusing_the_first_style_installs_none() {
        QMainWindow root;
        ScriptedEngine engine;
        // Refusing the very first style installs nothing, yet still logs exactly one warning.
        engine.refuse_style = "TFrame";
        log_->skip_to_end();
        apply_theme(&root, engine);
        QVERIFY(engine.installed.empty());
        QCOMPARE(log_->new_warnings().size(), 1);
    }

    // The real engine: Fusion underneath, the palette on screen.
    void qt_engine_dresses_the_widgets() {
        // The style sheet hides the base style behind its own; look right
        // after the base theme is selected.
        struct Probe : QtStyleEngine {
            // The base style's name, read straight after the base theme is selected, before later
            // steps can replace what QApplication::style() returns.
            QString base;
            void set_base_theme(const std::string& name) override {
                QtStyleEngine::set_base_theme(name);
                base = QApplication::style()->name();
            }
        } engine;
        // Starts from an empty application style sheet, so what is checked below comes from this
        // apply_theme call alone.
        qApp->setStyleSheet(QString());
        QMainWindow root;
        log_->skip_to_end();
        apply_theme(&root, engine);
        QVERIFY(log_->new_warnings().isEmpty());
        QCOMPARE(engine.base.toLower(), QString("fusion"));
        QCOMPARE(root.palette().color(QPalette::Window), QColor("#F8FAFC"));

        QWidget host;
        auto* plain = new QLabel("plain", &host);
        auto* muted = new QLabel("muted", &host);
        // The style name chooses the rules a widget gets. "Nothing.TLabel" has none of its own, so
        // it should fall back to the plain label's colour.
        set_style_name(muted, "Muted.TLabel");
        auto* success = new QLabel("success", &host);
        set_style_name(success, "Success.TLabel");
        auto* unknown_variant = new QLabel("unknown", &host);
        set_style_name(unknown_variant, "Nothing.TLabel");
        // Polishing the host and then each child applies the style rules without showing anything,
        // so palettes and fonts can be read at once.
        host.ensurePolished();
        for (QWidget* w : host.findChildren<QWidget*>())
            w->ensurePolished();

        QCOMPARE(plain->palette().color(QPalette::WindowText), QColor("#1E293B"));
        QCOMPARE(plain->font().pixelSize(), 13);
        QCOMPARE(muted->palette().color(QPalette::WindowText), QColor("#94A3B8"));
        QCOMPARE(muted->font().pixelSize(), 11);
        QCOMPARE(success->palette().color(QPalette::WindowText), QColor("#10B981"));
        QVERIFY(success->font().bold());
        // A variant without rules of its own looks like its kind.
        QCOMPARE(unknown_variant->palette().color(QPalette::WindowText), QColor("#1E293B"));
        // The plain label reads as the main background, while the muted label paints white
        // (bg_card) at its corner.
        QCOMPARE(pixel(plain, 0, 0), QColor("#F8FAFC"));
        QCOMPARE(pixel(muted, 0, 0), QColor("#FFFFFF"));
    }

    void primary_button_is_indigo_and_darker_under_the_pointer() {
        QMainWindow root;
        apply_theme(&root);
        QWidget host;
        auto* layout = new QHBoxLayout(&host);
        auto* plain = new QPushButton("Select...", &host);
        auto* primary = new QPushButton("Sign PDF", &host);
        set_style_name(primary, "Primary.TButton");
        layout->addWidget(plain);
        layout->addWidget(primary);
        host.ensurePolished();
        // Before the host is shown, the sign button draws in the primary colour and the plain
        // button in bg_section.
        QCOMPARE(pixel(primary, 2, 2), QColor("#4F46E5"));
        QCOMPARE(pixel(plain, 2, 2), QColor("#F1F5F9"));
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // Hover arrives through events, so QTRY_VERIFY waits for underMouse(). Only then is the
        // hover colour read: primary_hover for the sign button and the border colour for the plain
        // one.
        QTest::mouseMove(primary, QPoint(5, 5));
        QTRY_VERIFY(primary->underMouse());
        QCOMPARE(pixel(primary, 2, 2), QColor("#4338CA"));
        QTest::mouseMove(plain, QPoint(5, 5));
        QTRY_VERIFY(plain->underMouse());
        QCOMPARE(pixel(plain, 2, 2), QColor("#E2E8F0"));
        // Padding 20/12 against 16/8: the sign button is the larger one.
        QVERIFY(primary->sizeHint().height() > plain->sizeHint().height());
    }

    void progress_bar_is_a_thin_indigo_line() {
        QMainWindow root;
        apply_theme(&root);
        QProgressBar bar;
        bar.setTextVisible(false);
        bar.setRange(0, 100);
        bar.setValue(100);
        bar.resize(200, 20);
        bar.ensurePolished();
        // The style caps the bar at 4 px high. After resizing to that height, pixel (100, 2) sits
        // in the middle of the bar: primary when full, bg_section when empty.
        QCOMPARE(bar.maximumHeight(), 4);
        bar.resize(200, 4);
        QCOMPARE(pixel(&bar, 100, 2), QColor("#4F46E5"));
        bar.setValue(0);
        QCOMPARE(pixel(&bar, 100, 2), QColor("#F1F5F9"));
    }

    void busy_progress_bar_shows_a_moving_indigo_chunk() {
        QMainWindow root;
        apply_theme(&root);
        QProgressBar bar;
        bar.setTextVisible(false);
        // A range of 0..0 makes the bar busy with no value. The lambda collects the x positions
        // where the middle row is primary. It must find some, but fewer than the full width (a
        // chunk, not a filled bar), and within 3 s the set must change, showing the chunk moves.
        bar.setRange(0, 0);
        bar.setFixedWidth(200);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        const auto indigo_columns = [&bar] {
            const QImage image = bar.grab().toImage();
            QList<int> columns;
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, image.height() / 2) == QColor("#4F46E5"))
                    columns << x;
            return columns;
        };
        const QList<int> first = indigo_columns();
        QVERIFY(!first.isEmpty());
        QVERIFY(first.size() < bar.width());
        QTRY_VERIFY_WITH_TIMEOUT(indigo_columns() != first, 3000);
    }

    // A scroll bar at its start: the muted handle at the top (or left), the
    // pale groove after it, in both directions.
    void scroll_bars_show_the_handle_where_the_view_is() {
        QMainWindow root;
        apply_theme(&root);
        // A page step of 100 over a range of 1000 keeps the handle short against the 300 px
        // length. At value 0 the handle starts at the beginning, so 10 px along falls on the muted
        // handle and 250 px on the groove. Sampling 6 px across hits the middle of the 12 px
        // thickness.
        for (const Qt::Orientation orientation : {Qt::Vertical, Qt::Horizontal}) {
            QScrollBar bar(orientation);
            bar.setRange(0, 1000);
            bar.setPageStep(100);
            bar.setValue(0);
            bar.resize(orientation == Qt::Vertical ? QSize(12, 300) : QSize(300, 12));
            bar.show();
            QVERIFY(QTest::qWaitForWindowExposed(&bar));
            const QImage image = bar.grab().toImage();
            const auto at = [&](int along) {
                return orientation == Qt::Vertical ? image.pixelColor(6, along) : image.pixelColor(along, 6);
            };
            QCOMPARE(at(10), QColor("#94A3B8"));
            QCOMPARE(at(250), QColor("#F1F5F9"));
        }
    }
};

QUILLORA_GUI_TEST_MAIN(ThemesTest)
#include "test_themes.moc"
