// The signatures a chosen document already carries, as the window shows
// them: the line in the document card (checked on a worker), the question
// before signing over an INVALID signature, and the signatures dialog with
// its report and "Trust this certificate...". Real signed files, both
// languages.
#include "main_window.h"
#include "output_name.h"
#include "pdf_fixtures.h"
#include "settings.h"
#include "signature_check.h"
#include "signatures_dialog.h"
#include "signatures_overview.h"
#include "signed_version_view.h"
#include "mupdf_document.h"
#include "test_support.h"
#include "translations.h"
#include "trust_anchors.h"
#include "ui_seam.h"
#include "verification_report.h"
#include "verify_fixtures.h"

#include "quillora_gui_test_main.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QEventLoop>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <deque>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace quillora;
namespace fs = std::filesystem;

namespace {

// One box the prompter was asked to show: `kind` names the method that was called, and `title` and
// `text` are what it was given. For "open", `text` stays empty.
struct Call {
    std::string kind;
    std::string title;
    std::string text;
};

// Answers every box from the test: files from a queue, questions with `yes`.
class ScriptedPrompter : public UiPrompter {
  public:
    // Every box, in the order asked. Tests clear it just before the action they check, so that its
    // size counts only the boxes that action raised.
    std::vector<Call> calls;
    // Paths handed out front first, one per open-file box. Once the queue is empty the box returns
    // nullopt, as if the user had cancelled.
    std::deque<std::string> files;
    // The single answer to both question kinds. Tests set it to false to refuse the question asked
    // before signing.
    bool yes = true;

    std::optional<std::string> get_open_file_name(QWidget*, const std::string& title, const std::string&) override {
        calls.push_back({"open", title, {}});
        if (files.empty())
            return std::nullopt;
        std::string answer = files.front();
        files.pop_front();
        return answer;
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
    // Answers exactly like `question`. Tests tell the two apart only by the `kind` recorded here,
    // so `kind` is how they check that the default-No variant was the one used.
    bool question_default_no(QWidget*, const std::string& title, const std::string& text) override {
        calls.push_back({"question_default_no", title, text});
        return yes;
    }
    // The success box ends a signing run; `on_success` lets a test wait for it.
    std::function<void()> on_success;
    // Calls `on_success` before returning Ok. A test that quits its event loop there can resume
    // only after the whole signing run has reported success.
    SuccessChoice success(QWidget*, const std::string& title, const std::string& text,
                          const SuccessButtons&) override {
        calls.push_back({"success", title, text});
        if (on_success)
            on_success();
        return SuccessChoice::Ok;
    }
};

// Converts a label's QString to std::string so that it can be compared with the std::string
// results of t().
std::string text_of(const QLabel* label) { return label->text().toStdString(); }

// The size check comes first so the offset cannot wrap below zero. For s = "abc" and end = "bc" it
// compares from offset 1 for 2 characters.
bool ends_with(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

} // namespace

// Qt Test runs initTestCase once, then wraps each private slot in init() and cleanup(). A
// QuilloraApp is built per language inside each test, so no window state carries over from one run
// to the next.
class SignaturesWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::TempDir> fixtures_dir_;
    // Fixture name to file, made once in initTestCase and shared by every test. Tests that sign
    // work on copy_of() instead, so these files never change.
    std::map<std::string, fs::path> fixtures_;
    testsupport::VerifyFixtureAnchors anchors_;
    // A fresh folder per test: created in init() and deleted in cleanup() through reset().
    std::unique_ptr<testsupport::TempDir> dir_;
    // Not owning: set_ui_prompter holds the object, and this is cleared in cleanup() together with
    // it.
    ScriptedPrompter* prompter_ = nullptr;

    // A copy of a fixture in this test's folder, so that what signing would
    // write lands there.
    fs::path copy_of(const std::string& name) {
        const fs::path to = *dir_ / (name + ".pdf");
        // overwrite_existing lets a later language pass copy the same fixture even if an earlier
        // file was left behind.
        fs::copy_file(fixtures_.at(name), to, fs::copy_options::overwrite_existing);
        return to;
    }

    void trust_test_root() {
        // Builds an object holding only the trust-anchor key, whose list names the test root's
        // path, and saves it.
        Settings changes = Settings::object();
        changes[TRUST_ANCHORS_SETTING] = Settings::array({anchors_.test_root.string()});
        save_settings(changes);
    }

    // Opens `path` as the dialog would and returns once its signatures were
    // checked. The result is posted to this thread, so it cannot come before
    // the loop runs; the timer only keeps a broken build from hanging.
    static bool open_and_wait(QuilloraApp& app, const fs::path& path) {
        // The loop is local, so the hook that quits it must be cleared before returning.
        QEventLoop loop;
        bool checked = false;
        app.signatures_checked_hook = [&] {
            checked = true;
            loop.quit();
        };
        app.open_document(path.string());
        // open_document must show the row with the "checking" line right away, even for a file
        // without signatures. If it does not, the function returns false without waiting.
        if (app.sig_row->isHidden() || text_of(app.sig_line) != t("sig_checking"))
            return false;
        // A two-minute cap. If it fires first, `checked` stays false and the caller's QVERIFY
        // fails instead of hanging.
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        loop.exec();
        app.signatures_checked_hook = nullptr;
        return checked;
    }

  private Q_SLOTS:
    // Builds the fixtures without the time-stamp, long-term, other-signer and token variants, then
    // loads the matching anchors.
    void initTestCase() {
        fixtures_dir_ = std::make_unique<testsupport::TempDir>();
        testsupport::VerifyFixtureOptions options;
        options.time_stamp = options.long_term = options.other_signers = options.token = false;
        fixtures_ = testsupport::make_verify_fixtures(fixtures_dir_->path(), options);
        anchors_ = testsupport::verify_fixture_anchors(false);
    }

    // Every test starts in the same state: a new scripted prompter, no settings file, no trusted
    // certificates and no online revocation check.
    void init() {
        auto prompter = std::make_unique<ScriptedPrompter>();
        prompter_ = prompter.get();
        set_ui_prompter(std::move(prompter));
        QFile::remove(QString::fromStdString(settings_file().string()));
        fs::remove_all(trusted_certificates_folder());
        // The system's bundle is not consulted for anything here: the test
        // PKI is in none.
        Settings changes = Settings::object();
        changes[CHECK_REVOCATION_ONLINE_SETTING] = false;
        save_settings(changes);
        dir_ = std::make_unique<testsupport::TempDir>();
    }

    // Restores English so that any test not calling set_language starts from the same language.
    void cleanup() {
        set_ui_prompter(nullptr);
        prompter_ = nullptr;
        set_language("en");
        dir_.reset();
    }

    // The row is hidden before opening and again after the check. open_and_wait also requires it
    // to be visible while "checking", so all three states are covered.
    void a_document_without_signatures_shows_no_line() {
        const fs::path pdf = testsupport::write_pdf(*dir_ / "plain.pdf", testsupport::make_pdf({}));
        for (const char* language : {"en", "cs"}) {
            set_language(language);
            QuilloraApp app;
            QVERIFY(app.sig_row->isHidden());
            QVERIFY(open_and_wait(app, pdf));
            QVERIFY(app.signatures_result.has_value());
            QVERIFY(app.signatures_result->signatures.empty());
            QVERIFY(app.sig_row->isHidden());
        }
    }

    // The signer's name sits between the fixed prefix and suffix, so only the two ends are
    // compared. "p2_then_field" carries two signatures, which gives the "and 1 other" wording.
    void our_output_with_the_test_ca_trusted_is_valid() {
        trust_test_root();
        const std::map<std::string, std::pair<std::string, std::string>> expected = {
            {"en", {"Signed by ", " — valid"}},
            {"cs", {"Podepsáno: ", " — platný"}},
        };
        const std::map<std::string, std::string> two = {{"en", " and 1 other — all valid"},
                                                         {"cs", " a 1 další — všechny platné"}};
        for (const char* language : {"en", "cs"}) {
            set_language(language);
            QuilloraApp app;
            QVERIFY(open_and_wait(app, fixtures_.at("bb")));
            const std::string line = text_of(app.sig_line);
            // rfind(prefix, 0) == 0 is a starts-with test: the only match it can find is at offset
            // 0.
            QVERIFY2(line.rfind(expected.at(language).first, 0) == 0, line.c_str());
            QVERIFY2(ends_with(line, expected.at(language).second), line.c_str());
            // The mark's stylesheet colour is checked per verdict: this one for valid, and in the
            // tests below one for invalid and one for untrusted.
            QVERIFY(app.sig_mark->styleSheet().contains("#10B981"));
            QVERIFY(!app.sig_btn->isHidden());

            QVERIFY(open_and_wait(app, fixtures_.at("p2_then_field")));
            QVERIFY2(ends_with(text_of(app.sig_line), two.at(language)), text_of(app.sig_line).c_str());
        }
    }

    // "flipped" has bytes changed inside the signed range. The line must name both the count and
    // that reason, word for word.
    void a_tampered_document_is_invalid_with_the_reason() {
        trust_test_root();
        const std::map<std::string, std::string> expected = {
            {"en", "1 signature is INVALID: the signed bytes were changed after signing"},
            {"cs", "1 podpis je NEPLATNÝ: podepsané bajty byly po podpisu změněny"},
        };
        for (const char* language : {"en", "cs"}) {
            set_language(language);
            QuilloraApp app;
            QVERIFY(open_and_wait(app, fixtures_.at("flipped")));
            QCOMPARE(text_of(app.sig_line), expected.at(language));
            QVERIFY(app.sig_mark->styleSheet().contains("#DC2626"));
        }
        // Switching the language says the same in the other.
        set_language("en");
        QuilloraApp app;
        QVERIFY(open_and_wait(app, fixtures_.at("flipped")));
        // The language variable is set and the change then applied the way the window's switch
        // does it. The line and the button must be rebuilt from the stored result without a new
        // check.
        app.set_lang_var("cs");
        app._change_language();
        QCOMPARE(text_of(app.sig_line), expected.at("cs"));
        QCOMPARE(app.sig_btn->text(), QString::fromStdString(t("sig_button")));
    }

    // Cancelling drops the worker's late result: the hook never fires and signatures_result stays
    // empty. Clicking the same button again starts a new check.
    void a_running_check_can_be_cancelled_and_started_again() {
        trust_test_root();
        for (const char* language : {"en", "cs"}) {
            set_language(language);
            QuilloraApp app;
            bool delivered = false;
            app.signatures_checked_hook = [&] { delivered = true; };
            app.open_document(fixtures_.at("flipped").string());
            // The result is posted to this thread: until the loop runs, the
            // check is still going, whatever the worker has done.
            QCOMPARE(text_of(app.sig_line), t("sig_checking"));
            QCOMPARE(app.sig_btn->text(), QString::fromStdString(t("cancel")));
            app.sig_btn->click();
            QCOMPARE(text_of(app.sig_line), t("sig_check_cancelled"));
            QCOMPARE(app.sig_btn->text(), QString::fromStdString(t("sig_check_again")));
            // The worker's result, when it comes, changes nothing.
            QTRY_COMPARE_WITH_TIMEOUT(running_signature_checks(), 0, 120000);
            QCoreApplication::processEvents();
            QVERIFY(!delivered);
            QVERIFY(!app.signatures_result);
            QCOMPARE(text_of(app.sig_line), t("sig_check_cancelled"));

            // Checking again says the verdict.
            QEventLoop loop;
            app.signatures_checked_hook = [&] { loop.quit(); };
            app.sig_btn->click();
            QCOMPARE(text_of(app.sig_line), t("sig_checking"));
            QTimer::singleShot(120000, &loop, &QEventLoop::quit);
            loop.exec();
            app.signatures_checked_hook = nullptr;
            QVERIFY(app.signatures_result);
            // The second check completes normally and reports the tampered file as Invalid, and
            // the button returns to its usual label.
            QCOMPARE(app.signatures_result->verdict, pdfsign::verify::Verdict::Invalid);
            QCOMPARE(app.sig_btn->text(), QString::fromStdString(t("sig_button")));
        }
    }

    void no_to_the_question_before_signing_writes_nothing() {
        trust_test_root();
        const testsupport::TestPki& pki = testsupport::test_pki();
        for (const char* language : {"en", "cs"}) {
            set_language(language);
            const fs::path pdf = copy_of("flipped");
            // Number of entries in the test folder before signing, so that any file added by
            // refusing can be detected.
            const auto before = std::distance(fs::directory_iterator(dir_->path()), fs::directory_iterator());
            QuilloraApp app;
            QVERIFY(open_and_wait(app, pdf));
            prompter_->files = {pki.p12.string()};
            app.cert_btn->click();
            app.password_entry->setText(QString::fromStdString(pki.password));
            // A fixed placement on the first page, so that _update_step can enable the sign button
            // without a page click.
            app.signature_position = SelectedPosition{0, 72, 640, 200, 60};
            app._update_step();
            QVERIFY(app.sign_btn->isEnabled());
            // Removes the boxes raised by choosing the certificate, so that only those from the
            // sign click remain.
            prompter_->calls.clear();
            prompter_->yes = false;
            app.sign_btn->click();

            // Exactly one box: the default-No question quoting the invalid line. Refusing it must
            // raise no error or success box and write no file.
            QCOMPARE(prompter_->calls.size(), std::size_t{1});
            QCOMPARE(prompter_->calls[0].kind, std::string("question_default_no"));
            QCOMPARE(prompter_->calls[0].title, t("sig_invalid_title"));
            QVERIFY2(prompter_->calls[0].text.find(text_of(app.sig_line)) != std::string::npos,
                     prompter_->calls[0].text.c_str());
            QVERIFY(!fs::exists(signed_output_path(pdf.string())));
            QCOMPARE(std::distance(fs::directory_iterator(dir_->path()), fs::directory_iterator()), before);
            QVERIFY(app.sign_btn->isEnabled());
            fs::remove(pdf);
        }
    }

    void yes_to_the_question_signs_and_the_success_box_says_how_it_verifies() {
        trust_test_root();
        // Every time-stamp server lookup returns empty, so signing goes ahead without one. It is
        // reset to nullptr at the end of the test.
        set_tsa_lookup([](const std::string&) { return std::optional<std::string>(); });
        const testsupport::TestPki& pki = testsupport::test_pki();
        for (const char* language : {"en", "cs"}) {
            set_language(language);
            const fs::path pdf = copy_of("flipped");
            QuilloraApp app;
            QVERIFY(open_and_wait(app, pdf));
            prompter_->files = {pki.p12.string()};
            app.cert_btn->click();
            app.password_entry->setText(QString::fromStdString(pki.password));
            app.signature_position = SelectedPosition{0, 72, 640, 200, 60};
            app._update_step();
            prompter_->calls.clear();
            prompter_->yes = true;
            QEventLoop loop;
            prompter_->on_success = [&] { loop.quit(); };
            app.sign_btn->click();
            // The question is asked during the click itself; the success box comes later, from
            // inside loop.exec().
            QCOMPARE(prompter_->calls.size(), std::size_t{1});
            QCOMPARE(prompter_->calls[0].kind, std::string("question_default_no"));
            QTimer::singleShot(120000, &loop, &QEventLoop::quit);
            loop.exec();
            prompter_->on_success = nullptr;

            QVERIFY(fs::exists(signed_output_path(pdf.string())));
            QCOMPARE(prompter_->calls.back().kind, std::string("success"));
            // The earlier signature still does not hold, and the box says so.
            const std::string expected = t("sig_after_signing", {{"line", text_of(app.sig_line)}});
            QVERIFY2(prompter_->calls.back().text.find(expected) != std::string::npos,
                     prompter_->calls.back().text.c_str());
            fs::remove(signed_output_path(pdf.string()));
            fs::remove(pdf);
        }
        set_tsa_lookup(nullptr);
    }

    void view_signed_version_shows_the_page_as_signed() {
        trust_test_root();
        // "content_update" is "bb" with its page replaced in a later update:
        // the revision the signature covers is exactly the file "bb".
        const QImage as_signed = MupdfDocument(fixtures_.at("bb").string()).render_page(0, SignedVersionView::SCALE).image;
        const QImage as_now =
            MupdfDocument(fixtures_.at("content_update").string()).render_page(0, SignedVersionView::SCALE).image;
        // Without a difference here, the comparison below could not tell the signed revision from
        // the current page.
        QVERIFY(as_signed != as_now);
        for (const char* language : {"en", "cs"}) {
            set_language(language);
            // Counts the fixture folder's entries, to show that opening the signed revision writes
            // no file there.
            const auto before = std::distance(fs::directory_iterator(fixtures_dir_->path()), fs::directory_iterator());
            QuilloraApp app;
            QVERIFY(open_and_wait(app, fixtures_.at("content_update")));
            app.sig_btn->click();
            auto* dialog = app.root->findChild<SignaturesDialog*>();
            QVERIFY(dialog);
            QVERIFY(dialog->view_btn->isEnabled());
            dialog->view_btn->click();
            auto* view = dialog->findChild<SignedVersionView*>();
            QVERIFY(view);
            const auto& signature = dialog->result().signatures.at(0);
            QCOMPARE(view->windowTitle().toStdString(),
                     t("sig_signed_version_title", {{"file", "content_update.pdf"},
                                                    {"revision", std::to_string(signature.revision)},
                                                    {"count", std::to_string(signature.revision_count)}}));
            // The signature covers revision 2 of the file's 3, which the title spells out in each
            // language.
            QVERIFY(view->windowTitle().contains(language == std::string("en") ? "revision 2 of 3" : "revize 2 z 3"));
            // The pixmap is converted to the reference image's format first, so that the
            // comparison checks pixels and not the storage format.
            QCOMPARE(view->page_image->pixmap().toImage().convertToFormat(as_signed.format()), as_signed);
            // Read into memory only: nothing new beside the files.
            QCOMPARE(std::distance(fs::directory_iterator(fixtures_dir_->path()), fs::directory_iterator()), before);
            view->close();
            dialog->close();
        }
    }

    void trusting_the_certificate_turns_untrusted_into_valid() {
        for (const char* language : {"en", "cs"}) {
            // init() runs again for each language because trusting writes a certificate and a
            // setting. Without it the second pass would start out valid. The test root is
            // deliberately left untrusted.
            init();
            set_language(language);
            QuilloraApp app;
            QVERIFY(open_and_wait(app, fixtures_.at("bb")));
            QVERIFY(app.sig_mark->styleSheet().contains("#D97706"));
            QVERIFY2(text_of(app.sig_line).find(verification_verdict_text(pdfsign::verify::Verdict::Untrusted, language)) !=
                         std::string::npos,
                     text_of(app.sig_line).c_str());

            app.sig_btn->click();
            auto* dialog = app.root->findChild<SignaturesDialog*>();
            QVERIFY(dialog);
            QCOMPARE(dialog->list->topLevelItemCount(), 1);
            QCOMPARE(dialog->list->topLevelItem(0)->text(1).toStdString(),
                     verification_verdict_text(pdfsign::verify::Verdict::Untrusted, language));
            QVERIFY(dialog->details->toPlainText().contains(
                QString::fromStdString(verification_reason_text(pdfsign::verify::Reason::NoTrustAnchor, language))));

            // Revocation is asked online by default; the box keeps the setting.
            QVERIFY(!dialog->online_checkbox->isChecked()); // init() turned it off
            // Each toggle is saved at once, so reading the settings straight after shows the new
            // value.
            dialog->online_checkbox->setChecked(true);
            QCOMPARE(settings_bool(load_settings(), CHECK_REVOCATION_ONLINE_SETTING), std::optional<bool>(true));
            dialog->online_checkbox->setChecked(false);
            QCOMPARE(settings_bool(load_settings(), CHECK_REVOCATION_ONLINE_SETTING), std::optional<bool>(false));

            dialog->copy_btn->click();
            // The clipboard must hold exactly the report text built from the dialog's result in
            // the current language.
            QCOMPARE(QGuiApplication::clipboard()->text().toStdString(), verification_text(dialog->result(), language));

            QVERIFY(dialog->trust_btn->isEnabled());
            // The certificate the trust button offers for this signature. Its SHA-256 fingerprint
            // must appear in the question.
            const pdfsign::verify::CertificateInfo* root = certificate_to_trust(dialog->result().signatures.at(0));
            QVERIFY(root);
            const std::string fingerprint = fingerprint_text(root->sha256);
            prompter_->calls.clear();
            prompter_->yes = true;
            dialog->trust_btn->click();

            // Only the confirming question is shown. After it the dialog's row and the window's
            // mark both switch to valid, and the button is disabled.
            QCOMPARE(prompter_->calls.size(), std::size_t{1});
            QCOMPARE(prompter_->calls[0].kind, std::string("question_default_no"));
            QVERIFY(prompter_->calls[0].text.find(fingerprint) != std::string::npos);
            QCOMPARE(dialog->list->topLevelItem(0)->text(1).toStdString(),
                     verification_verdict_text(pdfsign::verify::Verdict::Valid, language));
            QVERIFY(!dialog->trust_btn->isEnabled());
            QVERIFY(app.sig_mark->styleSheet().contains("#10B981"));

            // Only the path goes into the settings; the certificate is a PEM file of its own.
            const std::vector<fs::path> anchors = configured_trust_anchors();
            QCOMPARE(anchors.size(), std::size_t{1});
            QCOMPARE(anchors[0].parent_path(), trusted_certificates_folder());
            // The saved anchor is a PEM file in the trusted-certificates folder. The settings hold
            // its file name but no certificate text.
            QVERIFY(testsupport::read_file(anchors[0]).rfind("-----BEGIN CERTIFICATE-----\n", 0) == 0);
            const std::string settings = testsupport::read_file(settings_file());
            QVERIFY2(settings.find("BEGIN CERTIFICATE") == std::string::npos, settings.c_str());
            QVERIFY(settings.find(anchors[0].filename().string()) != std::string::npos);
            dialog->close();
        }
    }
};

// Supplies main() for this test class through the project's GUI test macro.
QUILLORA_GUI_TEST_MAIN(SignaturesWindowTest)
#include "test_signatures_window.moc"
