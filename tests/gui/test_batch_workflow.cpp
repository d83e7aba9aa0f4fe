// Several documents in the main window: choosing them (file dialog, drop),
// the picker's page counted from the end, and one run over the real engine
// with one overwrite question and one summary box.
#include "config.h"
#include "main_window.h"
#include "pdf_fixtures.h"
#include "position_selector.h"
#include "quillora_gui_test_main.h"
#include "signing_worker.h"
#include "test_support.h"
#include "translations.h"
#include "ui_seam.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

using namespace quillora;
namespace fs = std::filesystem;

namespace {

// One recorded prompter call. For "open" calls the text field holds the filter string passed to
// the dialog, not a message.
struct Call {
    std::string kind; // open, information, warning, error, question
    std::string title;
    std::string text;
};

// Answers the dialogs and remembers what was shown.
class ScriptedPrompter : public UiPrompter {
  public:
    // Kept in call order, so the tests read back() as the most recent dialog or box.
    std::vector<Call> calls;
    // The single-file dialog returns the front entry and leaves the list as it is. The multi-file
    // dialog takes the whole list and leaves it empty.
    std::vector<std::string> files;   // the next file dialog's choice
    std::vector<std::string> progress; // the status line whenever a question is asked
    // The answer given to every question; setting it to false makes the window decline the
    // overwrite.
    bool yes = true;

    // Returns nullopt when no file is scripted, as a cancelled dialog would. The certificate
    // button is driven through this with a one-entry list.
    std::optional<std::string> get_open_file_name(QWidget*, const std::string& title,
                                                  const std::string& filters) override {
        calls.push_back({"open", title, filters});
        if (files.empty())
            return std::nullopt;
        return files.front();
    }
    std::vector<std::string> get_open_file_names(QWidget*, const std::string& title,
                                                 const std::string& filters) override {
        calls.push_back({"open", title, filters});
        // std::exchange hands over all scripted paths and empties the list, so a second click with
        // nothing scripted sees no choice.
        return std::exchange(files, {});
    }
    void information(QWidget*, const std::string& title, const std::string& text) override {
        calls.push_back({"information", title, text});
    }
    void warning(QWidget*, const std::string& title, const std::string& text) override {
        calls.push_back({"warning", title, text});
    }
    void error(QWidget*, const std::string& title, const std::string& text) override {
        calls.push_back({"error", title, text});
    }
    bool question(QWidget*, const std::string& title, const std::string& text) override {
        calls.push_back({"question", title, text});
        return yes;
    }
    int count(const std::string& kind) const {
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.kind == kind; }));
    }
    // Counts only message boxes. Questions and file dialogs are left out, so the overwrite
    // question asked before a run does not end wait_for_box early.
    int boxes() const { return count("information") + count("warning") + count("error"); }
};

// Polls every 20 ms with QTest::qWait, which keeps the event loop running so results from signing
// workers can reach the window. Returns false if no box appeared within the timeout, 60 s by
// default.
bool wait_for_box(const ScriptedPrompter& prompter, int timeout_ms = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (prompter.boxes() == 0 && timer.elapsed() < timeout_ms)
        QTest::qWait(20);
    return prompter.boxes() > 0;
}

std::string text_of(const QLabel* label) { return label->text().toStdString(); }

// Drops `paths` on the window as the desktop would.
void drop_files(QMainWindow* window, const std::vector<fs::path>& paths) {
    // QVERIFY in this void helper only returns from the helper on failure. The drop is then never
    // sent, and the caller's later checks fail instead.
    QMimeData data;
    QList<QUrl> urls;
    for (const auto& p : paths)
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p.string())));
    data.setUrls(urls);
    // The enter event must be accepted before the drop is sent, mirroring the order a real drag
    // delivers them.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);
    QVERIFY(drop.isAccepted());
}

} // namespace

// Each test gets a fresh scripted prompter and a temp directory with four inputs. The inputs are
// two good two-page documents, a damaged file, and a one-page document, so batch results mix
// successes and failures.
class BatchWorkflowTest : public QObject {
    Q_OBJECT

  private:
    // Points at the prompter that set_ui_prompter now owns. It is valid only between init and
    // cleanup.
    ScriptedPrompter* prompter_ = nullptr;
    std::unique_ptr<testsupport::TempDir> dir_;
    // The order matters to the tests: a.pdf, damaged.pdf, short.pdf, c.pdf. Index 1 is the damaged
    // one, and index 2 has no second page.
    std::vector<fs::path> inputs_;

    const testsupport::TestPki& pki() { return testsupport::test_pki(); }

  private Q_SLOTS:
    // Touches the shared test PKI once so it exists before the first test uses it.
    void initTestCase() { (void)pki(); }

    void init() {
        auto prompter = std::make_unique<ScriptedPrompter>();
        prompter_ = prompter.get();
        set_ui_prompter(std::move(prompter));
        // Removes the settings file in the home directory so no stored choices carry over from one
        // test to the next.
        QFile::remove(QDir::home().filePath(".quillora_settings"));
        set_language("en");
        dir_ = std::make_unique<testsupport::TempDir>();
        testsupport::PdfShape two;
        two.pages = 2;
        // Good documents around a damaged one and one without page 2.
        inputs_ = {testsupport::write_pdf(*dir_ / "a.pdf", testsupport::make_pdf(two)),
                   *dir_ / "damaged.pdf",
                   testsupport::write_pdf(*dir_ / "short.pdf", testsupport::make_pdf({})),
                   testsupport::write_pdf(*dir_ / "c.pdf", testsupport::make_pdf(two))};
        // damaged.pdf is never written by write_pdf. Its content is only a header and an object
        // that breaks off inside a stream.
        testsupport::write_file(inputs_[1], "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 9 0 R\nstream\n");
    }

    void cleanup() {
        QElapsedTimer timer;
        timer.start();
        // Waits up to 60 s for signing workers to finish, so none is still running when the
        // prompter and temp directory go away below.
        while (running_signing_workers() > 0 && timer.elapsed() < 60000)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Delivers queued signals from finished workers while the scripted prompter is still
        // installed.
        QCoreApplication::processEvents();
        set_ui_prompter(nullptr);
        // The prompter was destroyed by set_ui_prompter(nullptr), so the raw pointer is cleared as
        // well.
        prompter_ = nullptr;
        set_language("en");
        dir_.reset();
    }

    void choosing_several_says_how_many_in_each_language() {
        QuilloraApp app;
        for (const auto& p : inputs_)
            prompter_->files.push_back(p.string());
        app.pdf_btn->click();
        QCOMPARE(app.pdf_paths.size(), 4u);
        // pdf_path follows the first of the chosen files.
        QCOMPARE(app.pdf_path, std::optional<std::string>(inputs_[0].string()));
        QCOMPARE(text_of(app.pdf_status), std::string("4 PDF documents selected"));
        app.set_lang_var("cs");
        // Changing the language redraws the status line with the Czech wording and plural form for
        // four.
        app._change_language();
        QCOMPARE(text_of(app.pdf_status), std::string("Vybrány 4 PDF dokumenty"));

        // One dropped file just selects it; several make a batch again.
        drop_files(app.root.get(), {inputs_[2]});
        QCOMPARE(app.pdf_paths, std::vector<std::string>{inputs_[2].string()});
        QCOMPARE(text_of(app.pdf_status), std::string("short.pdf"));
        // Four dropped paths with a.pdf repeated give three entries, so duplicates are dropped.
        drop_files(app.root.get(), {inputs_[0], inputs_[2], inputs_[3], inputs_[0]});
        QCOMPARE(app.pdf_paths.size(), 3u);
        QCOMPARE(text_of(app.pdf_status), std::string("Vybrány 3 PDF dokumenty"));
    }

    void picker_counts_the_page_from_the_end() {
        PDFPositionSelector selector(inputs_[0].string());
        // A zero-delay timer fires once show() is inside its modal loop, when the dialog already
        // exists.
        QTimer::singleShot(0, [&] {
            QDialog* dialog = selector.window;
            QVERIFY(dialog);
            auto* last_page = dialog->findChild<QCheckBox*>("last_page_cb");
            QVERIFY(last_page);
            QCOMPARE(last_page->text(), QString("Count the page from the end (last page)"));
            last_page->setChecked(true);
            // Ticking the box moves the preview to page index 1, the last of a.pdf's two pages.
            QCOMPARE(selector.current_page, 1); // the last of two
            QTest::mouseClick(selector.canvas->viewport(), Qt::LeftButton, {}, QPoint(9, 9));
        });
        const auto chosen = selector.show();
        QVERIFY(chosen);
        // With page_from_end set, page 0 means the last page rather than the first.
        QCOMPARE(chosen->page, 0);
        QVERIFY(chosen->page_from_end);
        QCOMPARE(position_status_text(*chosen), std::string("Last page, (6, 776)"));
    }

    void one_question_one_run_one_summary() {
        // Two outputs exist already: one question covers both.
        testsupport::write_file(*dir_ / "a_signed.pdf", "older");
        testsupport::write_file(*dir_ / "c_signed.pdf", "older");
        QuilloraApp app;
        for (const auto& p : inputs_)
            prompter_->files.push_back(p.string());
        app.pdf_btn->click();
        prompter_->files = {pki().p12.string()};
        app.cert_btn->click();
        app.password_entry->setText(QString::fromStdString(pki().password));
        // Page index 1 exists in a.pdf and c.pdf but not in short.pdf, which is why short.pdf is
        // expected to fail.
        app.signature_position = SelectedPosition{1, 72, 640, 200, 60};
        app.tsa_combo->setCurrentText(QString::fromStdString(NO_TSA));
        // Re-evaluates which step the window is on, since the position and TSA were set directly
        // and not through their widgets.
        app._update_step();
        QVERIFY(app.sign_btn->isEnabled());

        app.sign_btn->click();
        // Both existing outputs are named in a single question before anything starts.
        QCOMPARE(prompter_->count("question"), 1);
        QCOMPARE(prompter_->calls.back().title, std::string("File exists"));
        QCOMPARE(prompter_->calls.back().text,
                 std::string("These files already exist:\na_signed.pdf\nc_signed.pdf\n\nOverwrite them?"));
        QVERIFY(!app.progress->isHidden());
        // The bar gets one step per document, four here, including the two that will fail.
        QCOMPARE(app.progress->maximum(), 4);
        QVERIFY(!app.sign_btn->isEnabled());

        // Signing runs on workers, so the summary arrives only later through the event loop.
        QVERIFY(wait_for_box(*prompter_));
        QCOMPARE(prompter_->count("question"), 1);
        QCOMPARE(prompter_->boxes(), 1);
        const Call& box = prompter_->calls.back();
        QCOMPARE(box.kind, std::string("warning"));
        QCOMPARE(box.title, std::string("Signing finished"));
        // rfind with position 0 is a prefix test. The reason given for damaged.pdf is left open,
        // and only its line start is checked.
        QVERIFY2(box.text.rfind("Signed (2):\n  a_signed.pdf\n  c_signed.pdf\n\nNot signed (2):\n  damaged.pdf: ", 0) == 0,
                 box.text.c_str());
        QVERIFY2(box.text.find("\n  short.pdf: The document does not have the page chosen for the signature") !=
                     std::string::npos,
                 box.text.c_str());
        QVERIFY(app.progress->isHidden());
        QVERIFY(app.sign_btn->isEnabled());
        // A maximum of 0 turns the bar back into a busy indicator.
        QCOMPARE(app.progress->maximum(), 0); // a busy bar again for a single run

        for (const char* name : {"a_signed.pdf", "c_signed.pdf"}) {
            // Each output is checked by several independent verifiers; every count must be exactly
            // one signature that covers the whole file.
            const auto report = testsupport::verify_with_oracles(*dir_ / name, pki());
            QVERIFY2(report.signatures == 1 && report.valid == 1 && report.mupdf_ok == 1 &&
                         report.cms_verified == 1 && report.qpdf_check_ok && report.last_covers_all,
                     (report.problems + report.pdfsig_text).c_str());
        }
        // Documents that failed leave no output file behind.
        QVERIFY(!fs::exists(*dir_ / "damaged_signed.pdf"));
        QVERIFY(!fs::exists(*dir_ / "short_signed.pdf"));

        // No to the question starts nothing.
        prompter_->yes = false;
        app.sign_btn->click();
        QCOMPARE(prompter_->count("question"), 2);
        // Leaves 100 ms in which a worker would have started if declining had not stopped the run.
        QTest::qWait(100);
        QCOMPARE(running_signing_workers(), 0);
        QCOMPARE(prompter_->boxes(), 1);
    }
};

QUILLORA_GUI_TEST_MAIN(BatchWorkflowTest)
#include "test_batch_workflow.moc"
