// The step indicator: lit columns, caption styles and captions per language.
#include "quillora_gui_test_main.h"
#include "step_indicator.h"
#include "themes.h"
#include "translations.h"

#include <QLabel>
#include <QMainWindow>
#include <QTest>

#include <memory>

using namespace quillora;

namespace {

// The four step keys, in column order. The caption checks below show that "PDF" and "TSA" read the
// same in both languages, that "certificate" becomes its translation, and that "position" reads as
// the key itself in English but "pozice" in Czech.
const std::vector<std::string> KEYS = {"PDF", "certificate", "position", "TSA"};

// Reads each caption label's text as it stands, in column order. It sees only what the indicator
// last wrote, so a language switch shows up here only after update_texts.
QStringList captions(const StepIndicator& indicator) {
    QStringList out;
    for (const auto& column : indicator.step_labels)
        out << column.label->text();
    return out;
}

// Every column's look against the lit/not-lit table, on screen included.
void check_columns(const StepIndicator& indicator, int lit_through) {
    // Column i counts as lit when i <= lit_through. With four columns and lit_through 1, columns 0
    // and 1 expect the indigo fill, white number and "TLabel" style, and columns 2 and 3 expect
    // the border-grey fill and "Muted.TLabel".
    for (std::size_t i = 0; i < indicator.step_labels.size(); ++i) {
        const auto& column = indicator.step_labels[i];
        const bool lit = static_cast<int>(i) <= lit_through;
        QCOMPARE(column.canvas->lit(), lit);
        QCOMPARE(column.canvas->fill_color(), QColor(lit ? "#4F46E5" : "#E2E8F0"));
        QCOMPARE(column.canvas->number_color(), QColor(lit ? "#FFFFFF" : "#94A3B8"));
        QCOMPARE(style_name(column.label), std::string(lit ? "TLabel" : "Muted.TLabel"));
        // Its colours as drawn: a label takes its style's rules when first
        // polished, before it is first shown.
        column.label->ensurePolished();
        QCOMPARE(column.label->palette().color(QPalette::WindowText),
                 QColor(lit ? "#1E293B" : "#94A3B8"));
        // grab() renders the 32x32 canvas without showing it. Pixel (16, 5) lies inside the drawn
        // circle and must equal the canvas's own fill colour. The corner pixel lies outside the
        // circle and must show the page background.
        const QImage image = column.canvas->grab().toImage();
        QCOMPARE(image.size(), QSize(32, 32));
        QCOMPARE(image.pixelColor(16, 5), column.canvas->fill_color());  // inside the circle
        QCOMPARE(image.pixelColor(0, 0), QColor("#F8FAFC"));             // outside it
    }
}

} // namespace

// The main window is themed once and kept for the whole run, so the style names the columns carry
// resolve to the theme's colours. init() resets the language to English before each case, so a
// case that switches to Czech cannot change the next one.
class StepIndicatorTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<QMainWindow> root_;

  private Q_SLOTS:
    void initTestCase() {
        root_ = std::make_unique<QMainWindow>();
        apply_theme(root_.get());
    }
    void cleanupTestCase() { root_.reset(); }
    void init() { set_language("en"); }

    void starts_with_only_the_first_step_lit() {
        // With no starting step given the indicator begins at step 0. Circle numbers are 1-based:
        // column i shows i + 1.
        StepIndicator indicator(nullptr, KEYS);
        QCOMPARE(indicator.current, 0);
        QVERIFY(indicator.step_keys == KEYS);
        QCOMPARE(indicator.step_labels.size(), KEYS.size());
        for (std::size_t i = 0; i < KEYS.size(); ++i) {
            QCOMPARE(indicator.step_labels[i].key, KEYS[i]);
            QCOMPARE(indicator.step_labels[i].canvas->number(), static_cast<int>(i) + 1);
        }
        QCOMPARE(style_name(&indicator), std::string("TFrame"));
        check_columns(indicator, 0);
    }

    // A step past the last column stays stored as given (current is compared to the raw step), but
    // lighting stops at the last column, index 3. So the rows for 4 and 42 both expect lit_through
    // 3.
    void set_step_lights_every_step_up_to_it_data() {
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("lit_through");
        QTest::newRow("0") << 0 << 0;
        QTest::newRow("1") << 1 << 1;
        QTest::newRow("2") << 2 << 2;
        QTest::newRow("3, the last") << 3 << 3;
        QTest::newRow("above the last") << 4 << 3;
        QTest::newRow("far above") << 42 << 3;
    }
    void set_step_lights_every_step_up_to_it() {
        QFETCH(int, step);
        QFETCH(int, lit_through);
        // Starting at step 2 means the rows for 0 and 1 move backwards, so they also check that
        // columns are switched off again.
        StepIndicator indicator(nullptr, KEYS, 2);
        indicator.set_step(step);
        QCOMPARE(indicator.current, step);
        check_columns(indicator, lit_through);
        QCOMPARE(captions(indicator), QStringList({"PDF", "Certificate (.p12/.crt)", "position", "TSA"}));
    }

    void same_step_again_changes_nothing() {
        StepIndicator indicator(nullptr, KEYS, 1);
        // A real size gives grab() a non-empty image, so comparing the image before and after is
        // meaningful.
        indicator.resize(740, 70);
        const QImage before = indicator.grab().toImage();
        indicator.set_step(1);
        check_columns(indicator, 1);
        QCOMPARE(indicator.grab().toImage(), before);
    }

    void captions_follow_the_language() {
        StepIndicator indicator(nullptr, KEYS, 1);
        QCOMPARE(captions(indicator), QStringList({"PDF", "Certificate (.p12/.crt)", "position", "TSA"}));
        // set_language on its own leaves the captions alone. Only update_texts reads the
        // translations again.
        set_language("cs");
        // Nothing changes until the indicator is asked to look again.
        QCOMPARE(captions(indicator).at(1), QString("Certificate (.p12/.crt)"));
        indicator.update_texts();
        QCOMPARE(captions(indicator),
                 QStringList({"PDF", QString::fromUtf8("Certifikát (.p12/.crt)"), "pozice", "TSA"}));
        check_columns(indicator, 1);
        // Screen readers hear each step's state in words, not its colour.
        QCOMPARE(indicator.step_labels[1].label->accessibleName(),
                 QString::fromUtf8("Krok 2 z 4: Certifikát (.p12/.crt), hotovo"));
        QCOMPARE(indicator.step_labels[2].label->accessibleName(), QString::fromUtf8("Krok 3 z 4: pozice, zbývá"));
        QCOMPARE(indicator.accessibleDescription(), QString::fromUtf8("Krok 2 z 4: Certifikát (.p12/.crt)"));
        set_language("en");
        indicator.update_texts();
        QCOMPARE(captions(indicator).at(2), QString("position"));
    }

    void columns_share_the_width_equally_and_sit_centred() {
        StepIndicator indicator(nullptr, KEYS);
        indicator.resize(740, 80);
        indicator.show();
        // The window must be shown and exposed before the layout has placed the columns, so
        // geometry is read only after that.
        QVERIFY(QTest::qWaitForWindowExposed(&indicator));
        std::vector<QRect> boxes;
        for (const auto& column : indicator.step_labels)
            boxes.push_back(column.canvas->parentWidget()->geometry());
        const int lead = boxes.front().left();
        // QRect::right() is inclusive, hence the - 1. Each gap between columns must be about twice
        // the outer margin: with a lead of 30, gaps from 58 to 62 pass.
        const int trail = indicator.width() - boxes.back().right() - 1;
        QVERIFY(lead > 0);
        QVERIFY(std::abs(lead - trail) <= 1);
        for (std::size_t i = 0; i + 1 < boxes.size(); ++i) {
            const int gap = boxes[i + 1].left() - boxes[i].right() - 1;
            QVERIFY2(std::abs(gap - 2 * lead) <= 2, qPrintable(QString::number(gap)));
        }
        // The circle sits centred above its caption.
        for (const auto& column : indicator.step_labels) {
            // Both sides are in the column's own coordinates, so the circle's centre is compared
            // with half the column width. The caption must start 5 px below the circle's last row.
            const int column_centre = column.canvas->parentWidget()->width() / 2;
            QVERIFY(std::abs(column.canvas->geometry().center().x() - column_centre) <= 1);
            QCOMPARE(column.label->geometry().top() - column.canvas->geometry().bottom() - 1, 5);
        }
    }
};

QUILLORA_GUI_TEST_MAIN(StepIndicatorTest)
#include "test_step_indicator.moc"
