// A document named from outside the window (the command line, "Open with"):
// chosen as if picked in the dialog, or a warning that names it and says why.
#include "main_window.h"
#include "pdf_fixtures.h"
#include "quillora_gui_test_main.h"
#include "test_support.h"
#include "translations.h"
#include "ui_seam.h"

#include <QLabel>
#include <QTest>

#include <memory>

using namespace quillora;

namespace {

// Title and text of one warning as the window passed it to the prompter, kept so the tests can
// check the wording afterwards.
struct Warning {
    std::string title, text;
};

// Answers every prompt without showing anything: the open dialog returns nullopt, as if cancelled,
// questions return false, and information and error calls are dropped. Only warnings are appended
// to the vector passed in, which it does not own and which must outlive it.
class RecordingPrompter : public UiPrompter {
  public:
    std::vector<Warning>* warnings;
    explicit RecordingPrompter(std::vector<Warning>* w) : warnings(w) {}
    std::optional<std::string> get_open_file_name(QWidget*, const std::string&, const std::string&) override {
        return std::nullopt;
    }
    void information(QWidget*, const std::string&, const std::string&) override {}
    void warning(QWidget*, const std::string& title, const std::string& text) override {
        warnings->push_back({title, text});
    }
    void error(QWidget*, const std::string&, const std::string&) override {}
    bool question(QWidget*, const std::string&, const std::string&) override { return false; }
};

} // namespace

class OpenDocumentTest : public QObject {
    Q_OBJECT

    std::vector<Warning> warnings_;

  private Q_SLOTS:
    // Installed once for the whole test case and pointing at warnings_, which lives as long as the
    // test object; cleanupTestCase sets the prompter back to nullptr.
    void initTestCase() { set_ui_prompter(std::make_unique<RecordingPrompter>(&warnings_)); }
    void cleanupTestCase() { set_ui_prompter(nullptr); }
    // Each test starts with no recorded warnings and in English, because the second test switches
    // language inside its loop.
    void init() {
        warnings_.clear();
        set_language("en");
    }

    void a_pdf_is_chosen_as_from_the_dialog() {
        testsupport::TempDir dir;
        // A name with a non-ASCII letter and spaces: the path must pass through unchanged, and the
        // status label shows the file name alone.
        const auto path = testsupport::write_pdf(dir / "Smlouva č. 5.pdf", testsupport::make_pdf({}));
        QuilloraApp app;
        app.open_document(path.string());
        QVERIFY(warnings_.empty());
        QCOMPARE(app.pdf_path.value_or(""), path.string());
        QCOMPARE(app.pdf_status->text(), QString::fromUtf8("Smlouva č. 5.pdf"));
    }

    void what_is_no_readable_pdf_is_reported_and_the_choice_kept() {
        testsupport::TempDir dir;
        const auto good = testsupport::write_pdf(dir / "good.pdf", testsupport::make_pdf({}));
        testsupport::write_file(dir / "notes.pdf", "just some text, not a PDF\n");
        // Three ways a path can fail to be a readable PDF: a .pdf file holding plain text, a file
        // that does not exist, and a directory.
        const std::vector<std::string> bad = {(dir / "notes.pdf").string(), (dir / "missing.pdf").string(),
                                              dir.path().string()};
        // Both languages, so the title is compared with t("warning") as it reads in the language
        // in force.
        for (const char* language : {"en", "cs"}) {
            set_language(language);
            QuilloraApp app;
            // A good document is chosen first, so each failed open can be checked to leave that
            // choice in place.
            app.open_document(good.string());
            for (const auto& path : bad) {
                warnings_.clear();
                app.open_document(path);
                QCOMPARE(warnings_.size(), std::size_t{1});
                const std::string name = std::filesystem::path(path).filename().string();
                // The file name must appear in the warning text whatever the language; on failure
                // the text is printed.
                QVERIFY2(warnings_[0].text.find(name) != std::string::npos, warnings_[0].text.c_str());
                QCOMPARE(warnings_[0].title, t("warning"));
                QCOMPARE(app.pdf_path.value_or(""), good.string());
            }
        }
    }
};

QUILLORA_GUI_TEST_MAIN(OpenDocumentTest)
#include "test_open_document.moc"
