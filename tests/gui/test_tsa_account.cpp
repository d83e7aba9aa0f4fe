// "Other..." in the time-stamp list: the user's own authority with an
// account, from the dialog through a signing run against a 127.0.0.1
// authority that wants HTTP Basic, to what the settings file, the keychain
// and the log keep, and the choice coming back at the next start.
#include "keychain.h"
#include "log_capture.h"
#include "ltv_fixture.h"
#include "main_window.h"
#include "pdf_fixtures.h"
#include "quillora_gui_test_main.h"
#include "settings.h"
#include "signing_worker.h"
#include "test_support.h"
#include "translations.h"
#include "ui_seam.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

using namespace quillora;
namespace fs = std::filesystem;

namespace {

// Account password the local authority is set to demand. Its "s3cret" part is searched for in the
// settings file and the log to show it never reaches them.
const std::string kPassword = "s3cret pass";

// File dialogs answer from a queue; boxes are recorded.
class ScriptedPrompter : public UiPrompter {
  public:
    // Answers for file dialogs, taken front first; `ready_app` queues the PDF and then the
    // PKCS#12, matching its click order.
    std::deque<std::string> files;
    // Each box shown, as a pair of kind and text, in the order shown; tests wait on its size and
    // read its last entry.
    std::vector<std::pair<std::string, std::string>> boxes; // kind, text

    // An empty queue answers as a cancelled dialog.
    std::optional<std::string> get_open_file_name(QWidget*, const std::string&, const std::string&) override {
        if (files.empty())
            return std::nullopt;
        std::string next = files.front();
        files.pop_front();
        return next;
    }
    void information(QWidget*, const std::string&, const std::string& text) override {
        boxes.emplace_back("information", text);
    }
    void warning(QWidget*, const std::string&, const std::string& text) override {
        boxes.emplace_back("warning", text);
    }
    void error(QWidget*, const std::string&, const std::string& text) override { boxes.emplace_back("error", text); }
    // Every question is answered yes.
    bool question(QWidget*, const std::string&, const std::string&) override { return true; }
    // Records the box and answers Ok, so the run carries on without a click.
    SuccessChoice success(QWidget*, const std::string&, const std::string& text, const SuccessButtons&) override {
        boxes.emplace_back("success", text);
        return SuccessChoice::Ok;
    }
};

// The keychain tests run only when QUILLORA_TEST_KEYRING is exactly "1"; otherwise they are
// skipped.
bool keyring_available() { return qEnvironmentVariable("QUILLORA_TEST_KEYRING") == "1"; }

std::string settings_text() { return testsupport::read_file(settings_file()); }

// Acts on the account dialog once it is up; rejects it if `act` left it
// open, so a failed check cannot hang the test.
void when_dialog_opens(std::function<void(QDialog*)> act) {
    // Polls every 20 ms from the event loop that the modal dialog runs. The timer is parented to
    // the application and deletes itself after its one action.
    auto* timer = new QTimer(qApp);
    auto tries = std::make_shared<int>(0);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, tries, act = std::move(act)] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // Keeps polling until the account dialog is the active modal widget, giving up after 500
        // ticks, about ten seconds.
        if ((!dialog || dialog->objectName() != "tsa_account_dialog") && ++*tries < 500)
            return;
        timer->stop();
        timer->deleteLater();
        // With no dialog at all, `act` never runs, so the callers' checks on what `act` set fail
        // instead of hanging.
        if (!dialog)
            return;
        // Guarded because `act` may close or delete the dialog; a visible one is rejected so its
        // modal loop returns.
        QPointer<QDialog> guard(dialog);
        act(dialog);
        if (guard && guard->isVisible())
            guard->reject();
    });
    timer->start();
}

// Entry by object name; null if the dialog has none by that name.
QLineEdit* field(QDialog* dialog, const char* name) { return dialog->findChild<QLineEdit*>(name); }

void press_ok(QDialog* dialog) {
    // Clicks the button rather than calling accept(), so the dialog's own check of the entries
    // runs and can keep it open.
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}

// What a user's pick in the list does: the index changes, then activated.
void pick(QuilloraApp& app, int index) {
    app.tsa_combo->setCurrentIndex(index);
    Q_EMIT app.tsa_combo->activated(index);
}

// "Other..." is the last entry in both languages, as the first test checks.
int other_index(const QuilloraApp& app) { return app.tsa_combo->count() - 1; }

// Waits up to 90 seconds for more than `before` boxes. qWait processes events, so the signing
// worker's result can arrive and show its box.
bool wait_for_box(const ScriptedPrompter& prompter, std::size_t before) {
    QElapsedTimer timer;
    timer.start();
    while (prompter.boxes.size() <= before && timer.elapsed() < 90000)
        QTest::qWait(20);
    return prompter.boxes.size() > before;
}

} // namespace

// Every test gets a fresh prompter, an emptied settings file, English and a new temporary
// document.
class TsaAccountTest : public QObject {
    Q_OBJECT

    ScriptedPrompter* prompter_ = nullptr;
    // New per test in init and removed in cleanup, so each test's signed outputs start from an
    // empty folder.
    std::unique_ptr<testsupport::TempDir> dir_;
    fs::path pdf_;

    // PDF, PKCS#12 with its password and a position chosen.
    std::unique_ptr<QuilloraApp> ready_app() {
        // The PDF button takes the first queued file and the certificate button the second.
        auto app = std::make_unique<QuilloraApp>();
        prompter_->files = {pdf_.string(), testsupport::test_pki().p12.string()};
        app->pdf_btn->click();
        app->cert_btn->click();
        // Password for the PKCS#12 key file, not the authority account.
        app->password_entry->setText("secret");
        // A fixed position so the sign step can become ready.
        app->signature_position = SelectedPosition{0, 72, 640, 200, 60};
        // Recomputes the step from the picks made above, which enables signing.
        app->_update_step();
        return app;
    }

  private Q_SLOTS:
    void init() {
        // The installed prompter is owned by the seam; `prompter_` is only a view of it until
        // cleanup.
        auto prompter = std::make_unique<ScriptedPrompter>();
        prompter_ = prompter.get();
        set_ui_prompter(std::move(prompter));
        // The settings file is removed so each window starts from defaults.
        fs::remove(settings_file());
        set_language("en");
        dir_ = std::make_unique<testsupport::TempDir>();
        pdf_ = testsupport::write_pdf(*dir_ / "contract.pdf", testsupport::make_pdf({}));
    }

    void cleanup() {
        QElapsedTimer timer;
        timer.start();
        // Waits up to a minute for signing workers to end so none shows a box through the prompter
        // removed below. The pending events are then processed before the prompter goes.
        while (running_signing_workers() > 0 && timer.elapsed() < 60000)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        QCoreApplication::processEvents();
        set_ui_prompter(nullptr);
        prompter_ = nullptr;
        set_language("en");
        dir_.reset();
    }

    void other_is_the_last_entry_in_both_languages() {
        auto app = std::make_unique<QuilloraApp>();
        QCOMPARE(app->tsa_combo->itemText(other_index(*app)), QString("Other..."));
        QVERIFY(!app->own_tsa_chosen());
        set_language("cs");
        // Retranslates the window that is already open, so the same combo must show the Czech
        // label.
        app->_update_all_texts();
        QCOMPARE(app->tsa_combo->itemText(other_index(*app)), QString::fromUtf8("Jiný..."));
    }

    // Cancelled without an address of one's own: the authority shown before stays.
    void cancelling_keeps_the_choice_before() {
        auto app = std::make_unique<QuilloraApp>();
        const int before = app->tsa_combo->currentIndex();
        bool seen = false;
        // With no address of one's own the dialog must open with an empty URL. It is rejected, and
        // `seen` shows the callback ran inside the pick.
        when_dialog_opens([&](QDialog* dialog) {
            seen = true;
            QVERIFY(field(dialog, "tsa_url_entry")->text().isEmpty());
            dialog->reject();
        });
        pick(*app, other_index(*app));
        QVERIFY(seen);
        // The index is put back to the authority shown before the pick.
        QCOMPARE(app->tsa_combo->currentIndex(), before);
        QVERIFY(!app->own_tsa);
        // No URL was saved: either no settings file exists, or it has no "tsa_url".
        QVERIFY(!fs::exists(settings_file()) || settings_text().find("tsa_url") == std::string::npos);
    }

    void own_authority_with_an_account_signs_and_comes_back() {
        if (!keyring_available())
            QSKIP("needs the throw-away keyring of scripts/with-keyring");
        testsupport::LtvServices& services = testsupport::ltv_services();
        services.reset();
        // The local authority then demands HTTP Basic with user "alice" and this password.
        services.set("tsa-auth", "alice:" + kPassword);
        const std::string url = services.tsa_url();
        test::LogCapture log;

        auto app = ready_app();
        QString refusal;
        when_dialog_opens([&](QDialog* dialog) {
            // A password in the clear to another host is refused with the reason.
            field(dialog, "tsa_url_entry")->setText("http://tsa.example.com/tsr");
            field(dialog, "tsa_user_entry")->setText("alice");
            field(dialog, "tsa_password_entry")->setText(QString::fromStdString(kPassword));
            QCOMPARE(field(dialog, "tsa_password_entry")->echoMode(), QLineEdit::Password);
            press_ok(dialog);
            QVERIFY(dialog->isVisible());
            refusal = dialog->findChild<QLabel*>("tsa_account_problem")->text();
            // The same account to this computer is taken.
            field(dialog, "tsa_url_entry")->setText(QString::fromStdString("  " + url + " "));
            press_ok(dialog);
            QVERIFY(!dialog->isVisible());
        });
        pick(*app, other_index(*app));
        QCOMPARE(refusal, QString("A password is sent only over https:// (or to 127.0.0.1 on this computer), "
                                  "never in the clear over http://."));
        QVERIFY(app->own_tsa_chosen());
        QCOMPARE(app->_chosen_tsa_url(), std::optional<std::string>(url));
        // With an authority chosen, the LTV option is enabled.
        QVERIFY(app->ltv_checkbox->isEnabled());

        app->sign_btn->click();
        // The first box after the click must be a success; the output is named after the input
        // with "_signed".
        QVERIFY(wait_for_box(*prompter_, 0));
        QCOMPARE(prompter_->boxes.back().first, std::string("success"));
        const fs::path output = *dir_ / "contract_signed.pdf";
        // Exactly one valid signature, a time-stamp token present, and qpdf finding no problem.
        const auto report = testsupport::verify_with_oracles(output, testsupport::test_pki());
        QCOMPARE(report.valid, 1);
        QVERIFY(report.any_timestamp_token);
        QVERIFY2(report.qpdf_check_ok, report.problems.c_str());

        // Address and user in the settings file, the password in the keychain only.
        const std::string settings = settings_text();
        QVERIFY2(settings.find("\"tsa\": \"other\"") != std::string::npos, settings.c_str());
        QVERIFY2(settings.find("\"tsa_url\": \"" + url + "\"") != std::string::npos, settings.c_str());
        QVERIFY2(settings.find("\"tsa_user\": \"alice\"") != std::string::npos, settings.c_str());
        QVERIFY2(settings.find("s3cret") == std::string::npos, settings.c_str());
        // The keychain entry is keyed by address and user name.
        QCOMPARE(get_tsa_password(url, "alice"), std::optional<std::string>(kPassword));
        const QString logged = log.new_lines().join('\n');
        QVERIFY2(logged.contains(QString::fromStdString(url)), qPrintable(logged));
        QVERIFY2(!logged.contains("s3cret"), qPrintable(logged));

        // At the next start the choice is back, and the dialog opens filled in.
        app.reset();
        auto again = ready_app();
        QVERIFY(again->own_tsa_chosen());
        QCOMPARE(again->tsa_var(), std::string("Other..."));
        QCOMPARE(again->_chosen_tsa_url(), std::optional<std::string>(url));
        QString shown_url, shown_user, shown_password;
        // The dialog opens filled from the saved address, the user and the keychain password.
        // Pressing Ok with "guess" stores that password in place of the kept one.
        when_dialog_opens([&](QDialog* dialog) {
            shown_url = field(dialog, "tsa_url_entry")->text();
            shown_user = field(dialog, "tsa_user_entry")->text();
            shown_password = field(dialog, "tsa_password_entry")->text();
            // A wrong password replaces the kept one; the run is refused.
            field(dialog, "tsa_password_entry")->setText("guess");
            press_ok(dialog);
        });
        pick(*again, other_index(*again));
        QCOMPARE(shown_url, QString::fromStdString(url));
        QCOMPARE(shown_user, QString("alice"));
        QCOMPARE(shown_password, QString::fromStdString(kPassword));
        QCOMPARE(get_tsa_password(url, "alice"), std::optional<std::string>("guess"));
        // The output is removed first, so its absence after the refused run shows nothing was
        // written.
        fs::remove(output);
        const std::size_t boxes = prompter_->boxes.size();
        again->sign_btn->click();
        QVERIFY(wait_for_box(*prompter_, boxes));
        // The authority answers 401 and the run ends with an error box. The log names the refusal
        // but neither password.
        QCOMPARE(prompter_->boxes.back().first, std::string("error"));
        QVERIFY(!fs::exists(output));
        const QString logged_again = log.new_lines().join('\n');
        QVERIFY2(logged_again.contains("refused the user name or password (HTTP 401)"), qPrintable(logged_again));
        QVERIFY2(!logged_again.contains("guess") && !logged_again.contains("s3cret"), qPrintable(logged_again));
        QVERIFY(settings_text().find("guess") == std::string::npos);

        // A named authority picked instead is what the next start shows.
        pick(*again, again->tsa_combo->findText("Bez TSA"));
        again.reset();
        auto third = std::make_unique<QuilloraApp>();
        QCOMPARE(third->tsa_var(), std::string("Bez TSA"));
        // That entry has no URL, so the next start has none.
        QVERIFY(!third->_chosen_tsa_url());
        // Removes the account requirement from the shared authority.
        services.reset();
    }

    // Several documents in one run go to the same authority with the same account.
    void a_batch_is_time_stamped_by_the_own_authority() {
        if (!keyring_available())
            QSKIP("needs the throw-away keyring of scripts/with-keyring");
        testsupport::LtvServices& services = testsupport::ltv_services();
        services.reset();
        services.set("tsa-auth", "alice:" + kPassword);
        const std::string url = services.tsa_url();

        auto app = ready_app();
        when_dialog_opens([&](QDialog* dialog) {
            field(dialog, "tsa_url_entry")->setText(QString::fromStdString(url));
            field(dialog, "tsa_user_entry")->setText("alice");
            field(dialog, "tsa_password_entry")->setText(QString::fromStdString(kPassword));
            press_ok(dialog);
        });
        pick(*app, other_index(*app));
        QVERIFY(app->own_tsa_chosen());
        const fs::path second = testsupport::write_pdf(*dir_ / "annex.pdf", testsupport::make_pdf({}));
        // Opening both documents makes a batch of two.
        app->open_documents({pdf_.string(), second.string()});
        QCOMPARE(app->pdf_paths.size(), std::size_t{2});
        // The position is set again for the opened documents and the step recomputed, so the sign
        // button becomes enabled.
        app->signature_position = SelectedPosition{0, 72, 640, 200, 60};
        app->_update_step();
        QVERIFY(app->sign_btn->isEnabled());
        app->sign_btn->click();
        QVERIFY(wait_for_box(*prompter_, 0));
        // A batch ends with an information box where a single document gets a success box.
        QCOMPARE(prompter_->boxes.back().first, std::string("information"));
        // Each document gets its own "_signed" output with one valid signature and a time-stamp
        // token.
        for (const fs::path& output : {*dir_ / "contract_signed.pdf", *dir_ / "annex_signed.pdf"}) {
            const auto report = testsupport::verify_with_oracles(output, testsupport::test_pki());
            QCOMPARE(report.valid, 1);
            QVERIFY2(report.any_timestamp_token, output.c_str());
        }
        services.reset();
    }
};

// Macro supplying the test's main function for this class.
QUILLORA_GUI_TEST_MAIN(TsaAccountTest)

#include "test_tsa_account.moc"
