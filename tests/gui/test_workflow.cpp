// The signing workflow of the main window over the real engine: selections
// and the state they leave, the gate, restoring the last certificate, and
// signing runs on their worker against a time-stamp server on 127.0.0.1.
#include "appearance_dialog.h"
#include "application.h"
#include "compat.h"
#include "desktop_seam.h"
#include "first_frame.h"
#include "keychain.h"
#include "main_window.h"
#include "pdf_fixtures.h"
#include "settings.h"
#include "signer.h"
#include "signing_clock.h"
#include "signing_worker.h"
#include "startup.h"
#include "step_indicator.h"
#include "test_support.h"
#include "themes.h"
#include "translations.h"
#include "tsa_fixture.h"
#include "ui_seam.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace quillora;
namespace fs = std::filesystem;

namespace {

// One dialog as the prompter saw it. boxes() and last_box() match on the kind strings exactly, so
// a new kind must be spelled the same way there too.
struct Call {
    std::string kind; // open, information, warning, error, question
    std::string title;
    std::string text; // the filters for "open"
};

// Answers dialogs from a script and remembers what was shown. File dialogs
// take the next queued answer (nothing queued: Cancel); questions answer
// `yes`.
class ScriptedPrompter : public UiPrompter {
  public:
    // Every prompt in the order it was shown. Tests clear it when they want to count only what a
    // later action shows.
    std::vector<Call> calls;
    // Answers for file dialogs, taken from the front, one per dialog. ready_app queues the PDF
    // before the certificate because the PDF button is clicked first. A queued nullopt cancels the
    // same way an empty queue does.
    std::deque<std::optional<std::string>> files;
    // The answer to every question box, such as the overwrite question or the offer to sign
    // without LTV. Setting it to false makes the overwrite test refuse.
    bool yes = true;

    std::optional<std::string> get_open_file_name(QWidget*, const std::string& title,
                                                  const std::string& filters) override {
        calls.push_back({"open", title, filters});
        // With nothing queued the dialog counts as cancelled. A test that clicks a file button
        // without queueing an answer therefore checks the cancel path.
        if (files.empty())
            return std::nullopt;
        // The answer is copied out before pop_front, which destroys the front element.
        auto answer = files.front();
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
    // The question is recorded before it is answered, so a test can read its text even when the
    // answer stops the action.
    bool question(QWidget*, const std::string& title, const std::string& text) override {
        calls.push_back({"question", title, text});
        return yes;
    }
    // The success box is an information box with two more buttons; their
    // labels are remembered, the answer is `success_choice`.
    SuccessChoice success_choice = SuccessChoice::Ok;
    // Labels of the two extra buttons of the most recent success box. Each success overwrites
    // them.
    SuccessButtons success_buttons;
    SuccessChoice success(QWidget*, const std::string& title, const std::string& text,
                          const SuccessButtons& buttons) override {
        // Logged as "information" so that a success counts as a box for boxes() and wait_for_box,
        // the same as a plain information box.
        calls.push_back({"information", title, text});
        success_buttons = buttons;
        return success_choice;
    }

    // Counts only information and error entries, the kinds that end a signing run. Warnings,
    // questions and file dialogs are left out, so a warning from the picker never satisfies
    // wait_for_box.
    int boxes() const {
        int n = 0;
        for (const Call& call : calls)
            n += call.kind == "information" || call.kind == "error";
        return n;
    }
    // Searches from the newest entry backwards. Returns null when no box has been shown, so
    // callers dereference it only after wait_for_box has succeeded.
    const Call* last_box() const {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->kind == "information" || it->kind == "error")
                return &*it;
        return nullptr;
    }
};

// Records what the desktop would have been asked to open.
class RecordingOpener : public DesktopOpener {
  public:
    // Borrowed, not owned. The vector must outlive the opener for as long as the opener is
    // installed, which is why the test uninstalls it before its vector leaves scope.
    std::vector<std::pair<std::string, std::string>>* log;
    explicit RecordingOpener(std::vector<std::pair<std::string, std::string>>* calls) : log(calls) {}
    // Always reports success, so the window sees the desktop call as done. Only the kind of call
    // and the path are kept.
    bool open_file(const std::string& path) override {
        log->emplace_back("open", path);
        return true;
    }
    bool show_in_folder(const std::string& path) override {
        log->emplace_back("folder", path);
        return true;
    }
};

// Resolved against the home directory. main points HOME at a temporary directory, so a run never
// touches a real settings file, and init deletes this one before each test.
QString settings_path() { return QDir::home().filePath(".quillora_settings"); }

// Replaces the whole file. A window built afterwards starts from exactly this JSON.
void write_settings(const std::string& json) {
    testsupport::write_file(settings_path().toStdString(), json);
}

// Returns raw text rather than parsed JSON, so a test can search for a string anywhere in the
// file, such as a password that must not be stored. A missing or unreadable file gives an empty
// string.
QString read_settings_text() {
    QFile file(settings_path());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A missing file gives an empty object, and so does text that is not a JSON object. value() on it
// then returns undefined, and the toBool defaults in the tests decide the result.
QJsonObject read_settings() {
    QFile file(settings_path());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// label must not be null; the window's status labels exist from construction.
std::string text_of(const QLabel* label) { return label->text().toStdString(); }

// Tests that use the real keychain run only when QUILLORA_TEST_KEYRING is exactly "1", and skip
// otherwise.
bool keyring_available() { return qEnvironmentVariable("QUILLORA_TEST_KEYRING") == "1"; }

// Acts on the position picker once it is up (a modal dialog of the
// application); rejects it if `act` left it open, so a failed check cannot
// hang the test.
void when_picker_opens(std::function<void(QDialog*)> act) {
    // Arm this before the click that opens the picker. The picker runs modally, so the click does
    // not return until it closes, and only a timer firing inside its event loop can act on it. The
    // timer is parented to the application so it survives the caller's stack frame.
    auto* timer = new QTimer(qApp);
    // Shared so that every copy of the slot sees the same counter. At 20 ms per tick, 500 tries
    // give the picker about 10 seconds to appear.
    auto tries = std::make_shared<int>(0);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, tries, act = std::move(act)] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // Keeps polling while no visible modal dialog is up, until the tries run out.
        if ((!dialog || !dialog->isVisible()) && ++*tries < 500)
            return;
        // On the first dialog found, or on timeout, the timer stops and schedules its own
        // deletion. It therefore acts at most once and is not left running.
        timer->stop();
        timer->deleteLater();
        if (!dialog)
            return;
        // The QPointer becomes null if act deletes the dialog. The reject below is then skipped
        // instead of touching a destroyed object.
        QPointer<QDialog> guard(dialog);
        act(dialog);
        // Rejecting whatever act left open ends the modal loop. The clicked button then returns
        // and the test reports its failure instead of hanging.
        if (guard && guard->isVisible())
            guard->reject();
    });
    timer->start();
}

// Acts on the modal dialog named `name` once it is up; rejects it if `act`
// left it open, so a failed check cannot hang the test.
void when_dialog_opens(const char* name, std::function<void(QDialog*)> act) {
    // Parented to the application and armed before the call that opens the dialog, for the same
    // reason as the picker's timer.
    auto* timer = new QTimer(qApp);
    auto tries = std::make_shared<int>(0);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, tries, name, act = std::move(act)] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // Matched by object name, so any other modal dialog that happens to be up is ignored. 1500
        // tries at 20 ms wait about 30 seconds.
        const bool up = dialog && dialog->isVisible() && dialog->objectName() == name;
        if (!up && ++*tries < 1500)
            return;
        timer->stop();
        timer->deleteLater();
        // Timed out without the named dialog: act is never called. Any check inside it is then
        // missing, not failed, so tests set a flag in act and verify it afterwards.
        if (!up)
            return;
        QPointer<QDialog> guard(dialog);
        act(dialog);
        if (guard && guard->isVisible())
            guard->reject();
    });
    timer->start();
}

// The click lands on the viewport at a point in view coordinates. Without a view nothing happens,
// and the caller's wrapper rejects the dialog.
void click_picker(QDialog* dialog, QPoint at) {
    auto* view = dialog->findChild<QGraphicsView*>();
    if (!view)
        return;
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
}

// findText gives -1 for an unknown name. QVERIFY then records the failure and returns from this
// helper only, leaving the combo on its current entry.
void choose_tsa(QuilloraApp& app, const QString& name) {
    const int index = app.tsa_combo->findText(name);
    QVERIFY(index >= 0);
    app.tsa_combo->setCurrentIndex(index);
}

// indexOf gives -1 when the bar is not in the button row. This tells a bar that was taken out of
// the layout apart from one that is merely hidden.
bool progress_placed(const QuilloraApp& app) {
    return app.btn_frame->layout()->indexOf(app.progress) >= 0;
}

// The end of every signing run shows one box; waits for the next one.
bool wait_for_box(const ScriptedPrompter& prompter, int boxes_before, int timeout_ms = 60000) {
    // Polls with qWait, which processes events, so a worker's queued outcome can reach the window
    // and show its box. For example, boxes_before 1 waits for the second box. Returns false after
    // timeout_ms, 60 s by default.
    QElapsedTimer timer;
    timer.start();
    while (prompter.boxes() <= boxes_before && timer.elapsed() < timeout_ms)
        QTest::qWait(20);
    return prompter.boxes() > boxes_before;
}

// Sleeps without processing events, so outcomes posted meanwhile stay queued until the next event
// processing. Returns true only if the worker count reached zero before the timeout.
bool wait_for_workers(int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    while (running_signing_workers() > 0 && timer.elapsed() < timeout_ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return running_signing_workers() == 0;
}

// --close-during-run PDF P12 TSA_URL: starts the whole program in this
// process, signs against `TSA_URL` (which never answers) and closes the window
// while the run waits. run_application must end the process at once.
int close_during_run_child(const std::string& pdf, const std::string& p12, const std::string& url) {
    // Every time-stamp server name resolves to the given URL, so the run contacts it whatever
    // entry is selected.
    set_tsa_lookup([url](const std::string&) { return std::optional<std::string>(url); });
    auto prompter = std::make_unique<ScriptedPrompter>();
    // The PDF button takes the first answer and the certificate button the second.
    prompter->files = {pdf, p12};
    set_ui_prompter(std::move(prompter));

    // Set once the clicks have been made. Both the polling loop and any later queued call stop on
    // it.
    std::atomic<bool> started{false};
    // Runs beside the event loop because run_application blocks this thread until the program
    // ends. It polls every 50 ms for up to 60 s.
    std::thread watcher([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!started && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Until run_application has created the application object there is nothing to queue
            // to.
            if (!qApp)
                continue;
            // Queued to the application so that all widget work happens on the GUI thread. Several
            // calls may be queued before started is set; the check at their start lets only the
            // first one act.
            QMetaObject::invokeMethod(
                qApp,
                [&] {
                    if (started)
                        return;
                    QMainWindow* window = nullptr;
                    // The last visible main window found is used. Until one is shown the call
                    // returns, and the next poll tries again.
                    for (QWidget* w : QApplication::topLevelWidgets())
                        if (auto* main = qobject_cast<QMainWindow*>(w); main && main->isVisible())
                            window = main;
                    if (!window)
                        return;
                    // Set before the clicks, so a call queued behind this one returns at once even
                    // while the modal picker below is still running.
                    started = true;
                    const auto button = [&](const char* name) {
                        return window->findChild<QPushButton*>(name);
                    };
                    button("pdf_btn")->click();
                    button("cert_btn")->click();
                    window->findChild<QLineEdit*>("password_entry")->setText("secret");
                    // Armed before the position button is clicked, because the picker's modal loop
                    // keeps that click from returning until the picker closes.
                    when_picker_opens([](QDialog* dialog) { click_picker(dialog, {120, 120}); });
                    button("pos_btn")->click();
                    button("sign_btn")->click();
                    // Read right after the click, before the run can end, so the parent can
                    // confirm the run had started. The parent matches on these printed lines, so
                    // their wording must stay as it is.
                    const std::string status =
                        window->findChild<QLabel*>("status_label")->text().toStdString();
                    std::cout << "STATUS " << status << std::endl;
                    std::cout << "WORKERS " << running_signing_workers() << std::endl;
                    // Give the worker time to reach the time-stamp server.
                    QTimer::singleShot(1500, window, [window] {
                        std::cout << "CLOSING" << std::endl;
                        window->close();
                    });
                },
                Qt::QueuedConnection);
        }
    });
    // Detached so it need not be joined. Once started is set it queues nothing more, and the
    // process may exit while it is still alive.
    watcher.detach(); // it stops polling once started; the process may end under it
    // A writable argument vector holding only a program name, so run_application sees no test
    // options.
    char arg0[] = "quillora";
    char* argv[] = {arg0, nullptr};
    const int status = run_application(1, argv);
    // The parent requires that this line never appears: the process must end inside
    // run_application.
    std::cout << "RETURNED " << status << " WORKERS " << running_signing_workers() << std::endl;
    return status;
}

} // namespace

// For each test, init installs a fresh prompter, a temporary directory, a two-page PDF and a
// certificate copy. cleanup waits for every signing worker, so no run's outcome lands in a later
// test.
class WorkflowTest : public QObject {
    Q_OBJECT

  private:
    // The prompter itself is owned by whatever set_ui_prompter received. This raw pointer is set
    // in init and cleared in cleanup right after the prompter is replaced with null.
    ScriptedPrompter* prompter_ = nullptr;
    std::unique_ptr<testsupport::TempDir> dir_;
    // Written by init with two pages, so a position on page index 1 exists.
    fs::path pdf_;
    // A fresh copy of the test PKCS#12 file per test: passwords are kept per
    // path, and a run stores what the password field holds when it ends.
    fs::path p12_;

    const testsupport::TestPki& pki() { return testsupport::test_pki(); }

    // The window is built but never shown. Tests drive its buttons, fields and members directly.
    std::unique_ptr<QuilloraApp> make_app() { return std::make_unique<QuilloraApp>(); }

    // Everything chosen for a PKCS#12 run: PDF, certificate, password, box.
    std::unique_ptr<QuilloraApp> ready_app(const fs::path& p12, const std::string& password) {
        auto app = make_app();
        // Two answers, in click order: the PDF button takes the first, the certificate button the
        // second.
        prompter_->files = {pdf_.string(), p12.string()};
        app->pdf_btn->click();
        app->cert_btn->click();
        app->password_entry->setText(QString::fromStdString(password));
        // Set directly instead of through the picker: page index 0, coordinates 72 and 640, a 200
        // by 60 box. _update_step then recomputes the step and the gate from it.
        app->signature_position = SelectedPosition{0, 72, 640, 200, 60};
        app->_update_step();
        return app;
    }

  private Q_SLOTS:
    // Calls test_pki once up front, so the fixture exists before the first test uses it.
    void initTestCase() { (void)pki(); }

    void init() {
        // The old prompter is replaced first, so its script and log cannot leak into this test.
        auto prompter = std::make_unique<ScriptedPrompter>();
        prompter_ = prompter.get();
        set_ui_prompter(std::move(prompter));
        // Each test starts with no settings file, so a window built here sees defaults unless the
        // test writes a file.
        QFile::remove(settings_path());
        set_language("en");
        // A null lookup, so no time-stamp server is overridden unless the test sets one.
        set_tsa_lookup(nullptr);
        dir_ = std::make_unique<testsupport::TempDir>();
        testsupport::PdfShape two_pages;
        two_pages.pages = 2;
        // Two pages, so certificate_and_key_files_sign_too can place its box on page index 1.
        pdf_ = testsupport::write_pdf(*dir_ / "contract.pdf", testsupport::make_pdf(two_pages));
        p12_ = *dir_ / "signer.p12";
        fs::copy_file(pki().p12, p12_);
    }

    void cleanup() {
        // No run may outlive its test: its outcome would land in the next one.
        QVERIFY(wait_for_workers(60000));
        // Delivers the outcomes that finished workers posted, while this test's prompter is still
        // installed to receive their boxes.
        QCoreApplication::processEvents();
        set_ui_prompter(nullptr);
        prompter_ = nullptr;
        set_language("en");
        set_tsa_lookup(nullptr);
        dir_.reset();
    }

    // QtTest pairs this function with the slot of the same name without _data and runs that slot
    // once per row.
    void fresh_start_lists_everything_missing_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("status");
        QTest::newRow("en") << "en" << "Missing: PDF, Certificate (.p12/.crt), Private key (.pem), position";
        QTest::newRow("cs") << "cs" << QString::fromUtf8("Chybí: PDF, Certifikát (.p12/.crt), Priv. klíč (.pem), pozice");
    }
    void fresh_start_lists_everything_missing() {
        QFETCH(QString, language);
        QFETCH(QString, status);
        set_language(language.toStdString());
        auto app = make_app();
        // With nothing chosen, all four items are listed in the UI language and the step stays at
        // 0.
        QCOMPARE(QString::fromStdString(app->status_var()), status);
        QCOMPARE(app->current_step, 0);
        QCOMPARE(app->step_indicator->current, 0);
        QVERIFY(!app->sign_btn->isEnabled());
        // With no certificate chosen, the key button starts enabled; only a .p12 turns it off.
        QVERIFY(app->key_btn->isEnabled());
        QVERIFY(!app->cert_path);
    }

    void file_dialogs_have_their_titles_and_filters_and_cancel_changes_nothing() {
        auto app = make_app();
        const std::string status = app->status_var();
        app->pdf_btn->click();
        app->cert_btn->click();
        app->key_btn->click();
        // No answers are queued, so all three dialogs count as cancelled. Each still leaves
        // exactly one log entry holding its title and filters.
        QCOMPARE(prompter_->calls.size(), std::size_t(3));
        QCOMPARE(prompter_->calls[0].title, std::string("Select PDF document"));
        QCOMPARE(prompter_->calls[0].text, std::string("PDF files (*.pdf);;All files (*)"));
        QCOMPARE(prompter_->calls[1].title, std::string("Select certificate"));
        QCOMPARE(prompter_->calls[1].text,
                 std::string("PKCS#12 (recommended) (*.p12 *.pfx);;Certificates (*.crt *.cer "
                             "*.pem);;All files (*)"));
        QCOMPARE(prompter_->calls[2].title, std::string("Select private key"));
        QCOMPARE(prompter_->calls[2].text, std::string("PEM files (*.pem *.key);;All files (*)"));
        QVERIFY(!app->pdf_path && !app->cert_path && !app->key_path);
        QCOMPARE(text_of(app->pdf_status), std::string("No file selected"));
        QCOMPARE(style_name(app->pdf_status), std::string("Muted.TLabel"));
        QCOMPARE(app->status_var(), status);
        // A cancelled dialog writes nothing, so the settings file that init removed is still
        // absent.
        QVERIFY(!fs::exists(settings_file()));
    }

    void czech_dialog_titles() {
        set_language("cs");
        auto app = make_app();
        app->pdf_btn->click();
        QCOMPARE(prompter_->calls.at(0).title, std::string("Vyberte PDF dokument"));
        QCOMPARE(prompter_->calls.at(0).text,
                 std::string("PDF soubory (*.pdf);;Všechny soubory (*)"));
    }

    void choosing_a_pdf_shows_its_name_and_clears_the_position() {
        auto app = make_app();
        prompter_->files = {pdf_.string()};
        app->pdf_btn->click();
        QCOMPARE(app->pdf_path, std::optional<std::string>(pdf_.string()));
        QCOMPARE(text_of(app->pdf_status), std::string("contract.pdf"));
        QCOMPARE(style_name(app->pdf_status), std::string("Success.TLabel"));
        // A PDF alone is step 1.
        QCOMPARE(app->current_step, 1);
        QCOMPARE(app->step_indicator->current, 1);

        app->signature_position = SelectedPosition{0, 72, 640, 200, 60};
        app->pos_status->setText("Page 1, (72, 640)");
        set_style_name(app->pos_status, "Success.TLabel");
        // Placing a position moves the step to 3 even though no certificate is chosen.
        app->_update_step();
        QCOMPARE(app->current_step, 3);

        // The same file again still starts over.
        prompter_->files = {pdf_.string()};
        // Choosing any PDF, including the same file, drops the position, its label and the step
        // back to 1.
        app->pdf_btn->click();
        QVERIFY(!app->signature_position);
        QCOMPARE(text_of(app->pos_status),
                 std::string("Position not selected - click to select location in document"));
        QCOMPARE(style_name(app->pos_status), std::string("Muted.TLabel"));
        QCOMPARE(app->current_step, 1);

        const fs::path other = testsupport::write_pdf(*dir_ / "other.pdf", testsupport::make_pdf());
        app->signature_position = SelectedPosition{0, 10, 10, 200, 60};
        app->_update_step();
        prompter_->files = {other.string()};
        app->pdf_btn->click();
        QVERIFY(!app->signature_position);
        QCOMPARE(text_of(app->pdf_status), std::string("other.pdf"));
        QCOMPARE(app->current_step, 1);
    }

    // A certificate file that is not PKCS#12 keeps the key button enabled and adds the private key
    // to the missing list.
    void pkcs12_after_a_key_then_a_certificate_file() {
        auto app = make_app();
        prompter_->files = {pki().cert_pem.string()};
        app->cert_btn->click();
        QVERIFY(app->key_btn->isEnabled());
        QCOMPARE(text_of(app->cert_status), pki().cert_pem.filename().string());
        QCOMPARE(style_name(app->cert_status), std::string("Success.TLabel"));
        QCOMPARE(text_of(app->key_status), std::string("Not selected"));
        QCOMPARE(style_name(app->key_status), std::string("Muted.TLabel"));
        QVERIFY(app->status_var().find("Private key (.pem)") != std::string::npos);

        prompter_->files = {pki().key_pem.string()};
        app->key_btn->click();
        QCOMPARE(app->key_path, std::optional<std::string>(pki().key_pem.string()));
        QCOMPARE(text_of(app->key_status), pki().key_pem.filename().string());
        QCOMPARE(style_name(app->key_status), std::string("Success.TLabel"));
        // With a certificate file and its key chosen, only the PDF and the position are still
        // missing.
        QCOMPARE(app->status_var(), std::string("Missing: PDF, position"));

        // A certificate file chosen again keeps the key.
        prompter_->files = {pki().cert_pem.string()};
        app->cert_btn->click();
        QVERIFY(app->key_path);
        QCOMPARE(text_of(app->key_status), pki().key_pem.filename().string());

        prompter_->files = {pki().p12.string()};
        app->cert_btn->click();
        // Switching to a .p12 drops the chosen key and disables the key button, since the .p12
        // carries the key itself.
        QVERIFY(!app->key_path);
        QVERIFY(!app->key_btn->isEnabled());
        QCOMPARE(text_of(app->key_status), std::string("(not needed for .p12)"));
        QCOMPARE(style_name(app->key_status), std::string("Muted.TLabel"));
        QCOMPARE(app->status_var(), std::string("Missing: PDF, position"));

        // A DER certificate needs a key again. None is chosen, because the .p12 before it had
        // dropped the key.
        prompter_->files = {pki().cert_der.string()};
        app->cert_btn->click();
        QVERIFY(app->key_btn->isEnabled());
        QVERIFY(!app->key_path);
        QCOMPARE(text_of(app->key_status), std::string("Not selected"));
        QCOMPARE(style_name(app->key_status), std::string("Muted.TLabel"));
        QCOMPARE(app->status_var(), std::string("Missing: PDF, Private key (.pem), position"));
    }

    void step_values_and_the_gate_data() {
        QTest::addColumn<bool>("pdf");
        QTest::addColumn<QString>("cert");
        QTest::addColumn<bool>("key");
        QTest::addColumn<bool>("position");
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("status");
        // Across the rows: a certificate alone is step 2, a PDF alone is step 1, and any position
        // gives step 3. The gate opens only for the rows whose status is "Ready to sign".
        QTest::newRow("certificate alone") << false << "p12" << false << false << 2
                                           << "Missing: PDF, position";
        QTest::newRow("pdf alone") << true << "" << false << false << 1
                                   << "Missing: Certificate (.p12/.crt), Private key (.pem), position";
        QTest::newRow("position without certificate") << true << "" << false << true << 3
                                  << "Missing: Certificate (.p12/.crt), Private key (.pem)";
        QTest::newRow("pkcs12 ready") << true << "p12" << false << true << 3 << "Ready to sign";
        QTest::newRow("crt without key") << true << "crt" << false << true << 3
                                         << "Missing: Private key (.pem)";
        QTest::newRow("crt with key") << true << "crt" << true << true << 3 << "Ready to sign";
    }
    void step_values_and_the_gate() {
        QFETCH(bool, pdf);
        QFETCH(QString, cert);
        QFETCH(bool, key);
        QFETCH(bool, position);
        QFETCH(int, step);
        QFETCH(QString, status);
        auto app = make_app();
        // Answers are queued in the same order as the clicks below, because each button takes the
        // front of the queue.
        if (pdf)
            prompter_->files.push_back(pdf_.string());
        if (cert == "p12")
            prompter_->files.push_back(pki().p12.string());
        if (cert == "crt")
            prompter_->files.push_back(pki().cert_pem.string());
        if (key)
            prompter_->files.push_back(pki().key_pem.string());
        if (pdf)
            app->pdf_btn->click();
        if (!cert.isEmpty())
            app->cert_btn->click();
        if (key)
            app->key_btn->click();
        if (position) {
            app->signature_position = SelectedPosition{0, 72, 640, 200, 60};
            app->_update_step();
        }
        QCOMPARE(app->current_step, step);
        QCOMPARE(app->step_indicator->current, step);
        QCOMPARE(QString::fromStdString(app->status_var()), status);
        // The sign button follows the status text exactly: it is enabled only for "Ready to sign".
        QCOMPARE(app->sign_btn->isEnabled(), status == "Ready to sign");
    }

    // Ties go to the even neighbour: 0.5 to 0, 1.5 to 2, 2.5 to 2, -1.5 to -2. A value past the
    // tie, such as 2.5000001, rounds to the nearest integer as usual, giving 3.
    void rounding_halves_to_even_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<qlonglong>("rounded");
        QTest::newRow("0.5") << 0.5 << 0LL;
        QTest::newRow("1.5") << 1.5 << 2LL;
        QTest::newRow("2.5") << 2.5 << 2LL;
        QTest::newRow("2.5000001") << 2.5000001 << 3LL;
        QTest::newRow("-0.5") << -0.5 << 0LL;
        QTest::newRow("-1.5") << -1.5 << -2LL;
        QTest::newRow("639.7") << 639.7 << 640LL;
    }
    void rounding_halves_to_even() {
        QFETCH(double, value);
        QFETCH(qlonglong, rounded);
        QCOMPARE(round_half_to_even(value), rounded);
    }

    void position_texts() {
        // 72.4 rounds to 72 and 639.5 to 640, its even neighbour. Page index 0 is shown as Page 1.
        QCOMPARE(position_status_text({0, 72.4, 639.5, 200, 60}), std::string("Page 1, (72, 640)"));
        // Page index 2 reads Page 3; the tie 0.5 goes to 0 and 2.5 to 2.
        QCOMPARE(position_status_text({2, 0.5, 2.5, 200, 60}), std::string("Page 3, (0, 2)"));
        set_language("cs");
        QCOMPARE(position_status_text({1, 10, 20, 200, 60}),
                 std::string("Stránka 2, (10, 20)"));
        // A box shrunk to fit a small page says so.
        QCOMPARE(position_status_text({0, 0, 86.4, 192, 57.6}),
                 std::string("Stránka 1, (0, 86), rámeček zmenšen na 192 × 57.6 pt, aby se vešel na stránku"));
        set_language("en");
        QCOMPARE(position_status_text({0, 0, 86.4, 192, 57.6}),
                 std::string("Page 1, (0, 86), box shrunk to 192 × 57.6 pt to fit the page"));
    }

    void position_needs_a_pdf_first() {
        auto app = make_app();
        // With no PDF chosen only a warning is shown and the picker never opens, so no dialog
        // handler is armed.
        app->pos_btn->click();
        QCOMPARE(prompter_->calls.size(), std::size_t(1));
        QCOMPARE(prompter_->calls[0].kind, std::string("warning"));
        QCOMPARE(prompter_->calls[0].title, std::string("Warning"));
        QCOMPARE(prompter_->calls[0].text, std::string("Please select a PDF document first"));
        QVERIFY(!app->signature_position);
        QVERIFY(QApplication::topLevelWidgets().size() >= 1);
    }

    void position_from_the_picker() {
        auto app = make_app();
        prompter_->files = {pdf_.string()};
        app->pdf_btn->click();
        // Armed before the click, because the picker's modal loop blocks the click until the
        // picker closes.
        when_picker_opens([](QDialog* dialog) { click_picker(dialog, {150, 200}); });
        app->pos_btn->click();
        QVERIFY(app->signature_position);
        const SelectedPosition chosen = *app->signature_position;
        QCOMPARE(chosen.page, 0);
        QCOMPARE(chosen.width, 200.0);
        QCOMPARE(chosen.height, 60.0);
        QCOMPARE(text_of(app->pos_status), position_status_text(chosen));
        // rfind at position 0 tests for a prefix. The exact coordinates depend on the picker's
        // scale, so only the page part is fixed.
        QVERIFY(text_of(app->pos_status).rfind("Page 1, (", 0) == 0);
        QCOMPARE(style_name(app->pos_status), std::string("Success.TLabel"));
        QCOMPARE(app->current_step, 3);

        // Cancel keeps the earlier box.
        when_picker_opens([](QDialog* dialog) { dialog->reject(); });
        app->pos_btn->click();
        QCOMPARE(app->signature_position, std::optional<SelectedPosition>(chosen));
        QCOMPARE(text_of(app->pos_status), position_status_text(chosen));
        QCOMPARE(app->current_step, 3);
    }

    // A PDF the picker cannot open: a warning box in the UI language naming
    // the file and the reason; the position chosen before stays.
    void picker_error_warns_and_leaves_the_state_alone_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::newRow("not a PDF") << "notes.pdf" << "en"
                                   << "The file notes.pdf cannot be opened.\n\nThe file is not a PDF document";
        QTest::newRow("damaged") << "damaged.pdf" << "en"
                                 << "The file damaged.pdf cannot be opened.\n\nThe PDF is damaged and cannot be read";
        // A document that needs a password is asked for it when it is chosen
        // (document_password_is_asked_until_it_opens).
        QTest::newRow("not a PDF, cs") << "notes.pdf" << "cs"
                                       << QString::fromUtf8("Soubor notes.pdf nelze otevřít.\n\nSoubor není dokument PDF");
    }
    void picker_error_warns_and_leaves_the_state_alone() {
        QFETCH(QString, file);
        QFETCH(QString, language);
        QFETCH(QString, text);
        const fs::path path = *dir_ / file.toStdString();
        if (file == "notes.pdf") {
            // No PDF header at all.
            testsupport::write_file(path, "this is not a PDF at all");
        } else if (file == "damaged.pdf") {
            // A PDF header followed by 3000 bytes from a fixed formula, so the file starts like a
            // PDF but has no readable structure.
            std::string bytes = "%PDF-1.4\n";
            for (int i = 0; i < 3000; ++i)
                bytes += static_cast<char>((i * 7919) % 251);
            testsupport::write_file(path, bytes);
        }
        set_language(language.toStdString());
        auto app = make_app();
        prompter_->files = {path.string()};
        app->pdf_btn->click();
        app->signature_position = SelectedPosition{0, 1, 2, 200, 60};
        const std::string pos_text = "Page 1, (1, 2)";
        app->pos_status->setText(QString::fromStdString(pos_text));
        app->_update_step();
        // Cleared so that only what the position click shows is counted.
        prompter_->calls.clear();

        // QTest::mouseClick sends real press and release events to the button, rather than calling
        // click().
        QTest::mouseClick(app->pos_btn, Qt::LeftButton);
        QCOMPARE(prompter_->calls.size(), std::size_t(1));
        QCOMPARE(prompter_->calls[0].kind, std::string("warning"));
        QCOMPARE(QString::fromStdString(prompter_->calls[0].title),
                 QString::fromStdString(t("warning")));
        QCOMPARE(QString::fromStdString(prompter_->calls[0].text), text);
        // No modal widget remains, so the warning was shown instead of the picker, not after
        // leaving it open.
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QCOMPARE(app->signature_position, std::optional<SelectedPosition>({0, 1, 2, 200, 60}));
        QCOMPARE(text_of(app->pos_status), pos_text);
        QCOMPARE(app->current_step, 3);
        QVERIFY(app->pos_btn->isEnabled());
    }

    // A document that needs a password: asked for in a small dialog when
    // chosen, again after a wrong one; held in memory only, and used by the
    // picker, the signing and the check of the signed copy, which stays
    // encrypted. The reason and location of the Appearance dialog go into
    // the signature.
    void document_password_is_asked_until_it_opens() {
        const fs::path locked = *dir_ / "locked.pdf";
        // The same two-page document, encrypted with AES-128 under the password this test types
        // later.
        testsupport::qpdf_encrypt(pdf_, locked, "open-sesame", testsupport::Encryption::Aes128);
        set_language("cs");
        {
            // Reason and location typed in the Appearance dialog, kept in the settings.
            AppearanceDialog dialog;
            QString labels;
            when_dialog_opens("appearance_dialog", [&](QDialog* window) {
                for (QLabel* label : window->findChildren<QLabel*>())
                    labels += label->text() + "|";
                // keyClicks types ASCII only; the rest as a paste would.
                QTest::keyClicks(window->findChild<QLineEdit*>("reason_entry"), "Schvaluji ");
                window->findChild<QLineEdit*>("reason_entry")->insert(QString::fromUtf8("vše"));
                QTest::keyClicks(window->findChild<QLineEdit*>("location_entry"), "Praha");
                // Rejected, yet the settings read below must already hold the reason and location
                // that were typed.
                window->reject();
            });
            dialog.show();
            QVERIFY2(labels.contains(QString::fromUtf8("Důvod:")) && labels.contains(QString::fromUtf8("Místo:")) &&
                         labels.contains("Kontakt:"),
                     qPrintable(labels));
        }
        QCOMPARE(read_settings().value("signature_reason").toString(), QString::fromUtf8("Schvaluji vše"));
        QCOMPARE(read_settings().value("signature_location").toString(), QString("Praha"));
        set_language("en");
        auto app = make_app();

        // Cancelled: the document is not chosen.
        prompter_->files = {locked.string()};
        // This handler rejects the password dialog, so the document is not chosen and pdf_path
        // stays empty.
        when_dialog_opens("document_password_dialog", [](QDialog* dialog) { dialog->reject(); });
        app->pdf_btn->click();
        QVERIFY(!app->pdf_path);

        // Wrong, then right.
        bool said_wrong_first = true, said_wrong_then = false;
        QString title;
        when_dialog_opens("document_password_dialog", [&](QDialog* dialog) {
            title = dialog->windowTitle();
            said_wrong_first = dialog->findChild<QLabel*>("document_password_wrong") != nullptr;
            auto* entry = dialog->findChild<QLineEdit*>("document_password_entry");
            QCOMPARE(entry->echoMode(), QLineEdit::Password);
            QTest::keyClicks(entry, "not-it");
            // Armed inside the first handler before it accepts. It is therefore already polling
            // when the program asks again after the wrong password.
            when_dialog_opens("document_password_dialog", [&](QDialog* again) {
                said_wrong_then = again->findChild<QLabel*>("document_password_wrong") != nullptr;
                QTest::keyClicks(again->findChild<QLineEdit*>("document_password_entry"), "open-sesame");
                again->accept();
            });
            // Accepting with "not-it" entered makes the program open the password dialog a second
            // time.
            dialog->accept();
        });
        prompter_->files = {locked.string()};
        app->pdf_btn->click();
        QCOMPARE(title, QString("The document is protected by a password"));
        QVERIFY(!said_wrong_first);
        QVERIFY(said_wrong_then);
        QCOMPARE(app->pdf_path, std::optional<std::string>(locked.string()));

        when_picker_opens([](QDialog* dialog) { click_picker(dialog, {150, 200}); });
        app->pos_btn->click();
        QVERIFY(app->signature_position);

        prompter_->files = {p12_.string()};
        app->cert_btn->click();
        app->password_entry->setText("secret");
        // No time-stamp server, so the run does not depend on one.
        choose_tsa(*app, "Bez TSA");
        app->sign_btn->click();
        QVERIFY(wait_for_box(*prompter_, 0));
        QCOMPARE(prompter_->last_box()->kind, std::string("information"));
        const fs::path output = *dir_ / "locked_signed.pdf";
        // The signed copy is checked with the document password: one valid signature and a passing
        // structure check.
        const auto report = testsupport::verify_with_oracles(output, pki(), "open-sesame");
        QVERIFY2(report.valid == 1 && report.qpdf_check_ok, report.problems.c_str());
        // The same check without a password must fail, which shows the signed copy is still
        // encrypted.
        QVERIFY(testsupport::run_command("qpdf --check " + testsupport::shell_quote(output.string())).exit_code != 0);
        // The reason went into the signature, its words onto the stamp.
        const fs::path plain = *dir_ / "locked_signed_plain.pdf";
        // A decrypted copy, so the text of the stamp can be extracted and searched.
        testsupport::run_command("qpdf --password=open-sesame --decrypt " + testsupport::shell_quote(output.string()) +
                                 " " + testsupport::shell_quote(plain.string()));
        const std::string text = testsupport::pdf_text(plain);
        QVERIFY2(text.find("Reason: Schvaluji vše") != std::string::npos, text.c_str());
        QVERIFY2(text.find("Location: Praha") != std::string::npos, text.c_str());

        // Nowhere on disk but in the document itself.
        QVERIFY(!read_settings_text().contains("open-sesame"));
    }

    void remember_box_controls_what_is_stored() {
        auto app = make_app();
        // The remember box starts ticked.
        QVERIFY(app->remember_cert_cb->isChecked());
        prompter_->files = {pki().p12.string()};
        app->cert_btn->click();
        // With the box ticked, choosing a certificate already writes its path, and the language
        // with it.
        QJsonObject settings = read_settings();
        QCOMPARE(settings.value("last_certificate_path").toString().toStdString(),
                 pki().p12.string());
        QCOMPARE(settings.value("language").toString(), QString("en"));

        app->remember_cert_cb->click();
        settings = read_settings();
        // The default true means this passes only if the key is present and false.
        QCOMPARE(settings.value("remember_certificate").toBool(true), false);
        // The stored path stays where it is.
        QCOMPARE(settings.value("last_certificate_path").toString().toStdString(),
                 pki().p12.string());

        // With remember off, choosing another certificate leaves the stored path unchanged.
        prompter_->files = {pki().cert_pem.string()};
        app->cert_btn->click();
        QCOMPARE(read_settings().value("last_certificate_path").toString().toStdString(),
                 pki().p12.string());

        app->remember_cert_cb->click();
        // The default false means this passes only if the key is present and true.
        QCOMPARE(read_settings().value("remember_certificate").toBool(false), true);
    }

    void restores_the_last_certificate() {
        // A remembered .p12 alone restores step 2, and disables the key button just as choosing it
        // would.
        write_settings("{\"language\": \"en\", \"last_certificate_path\": \"" +
                       pki().p12.string() + "\"}");
        auto app = make_app();
        QCOMPARE(app->cert_path, std::optional<std::string>(pki().p12.string()));
        QCOMPARE(text_of(app->cert_status), pki().p12.filename().string());
        QCOMPARE(style_name(app->cert_status), std::string("Success.TLabel"));
        QVERIFY(!app->key_btn->isEnabled());
        QCOMPARE(text_of(app->key_status), std::string("(not needed for .p12)"));
        QCOMPARE(style_name(app->key_status), std::string("Muted.TLabel"));
        QCOMPARE(app->current_step, 2);
        QCOMPARE(app->step_indicator->current, 2);
        QCOMPARE(app->status_var(), std::string("Missing: PDF, position"));
    }

    void restores_a_certificate_file_without_its_key() {
        write_settings("{\"last_certificate_path\": \"" + pki().cert_pem.string() +
                       "\", \"remember_certificate\": true}");
        auto app = make_app();
        QCOMPARE(app->cert_path, std::optional<std::string>(pki().cert_pem.string()));
        QVERIFY(app->key_btn->isEnabled());
        QCOMPARE(text_of(app->key_status), std::string("Not selected"));
        QCOMPARE(app->status_var(), std::string("Missing: PDF, Private key (.pem), position"));
    }

    void nothing_restored_data() {
        QTest::addColumn<QString>("case_name");
        QTest::newRow("file gone") << "gone";
        QTest::newRow("remember off") << "off";
        QTest::newRow("path not text") << "number";
        QTest::newRow("a folder") << "folder";
        QTest::newRow("no path") << "none";
    }
    void nothing_restored() {
        QFETCH(QString, case_name);
        // The "gone" case writes this file and then removes it, so the stored path names a file
        // that no longer exists. Every row must restore nothing and stay at step 0.
        const fs::path gone = *dir_ / "gone.p12";
        testsupport::write_file(gone, "x");
        std::string json;
        if (case_name == "gone") {
            json = "{\"last_certificate_path\": \"" + gone.string() + "\"}";
            fs::remove(gone);
        } else if (case_name == "off") {
            json = "{\"last_certificate_path\": \"" + pki().p12.string() +
                   "\", \"remember_certificate\": false}";
        } else if (case_name == "number") {
            // A number where a path string is expected.
            json = "{\"last_certificate_path\": 12}";
        } else if (case_name == "folder") {
            // A path that exists but is a directory.
            json = "{\"last_certificate_path\": \"" + dir_->path().string() + "\"}";
        } else {
            json = "{}";
        }
        write_settings(json);
        auto app = make_app();
        QVERIFY(!app->cert_path);
        QCOMPARE(text_of(app->cert_status), std::string("Not selected"));
        QCOMPARE(app->current_step, 0);
        QVERIFY(app->key_btn->isEnabled());
    }

    void no_to_the_overwrite_question_starts_nothing() {
        auto app = ready_app(p12_, "secret");
        const fs::path output = *dir_ / "contract_signed.pdf";
        // An existing output file makes signing ask before overwriting; its content is checked
        // again at the end.
        testsupport::write_file(output, "older");
        prompter_->yes = false;
        app->sign_btn->click();
        QCOMPARE(prompter_->calls.back().kind, std::string("question"));
        QCOMPARE(prompter_->calls.back().title, std::string("File exists"));
        QCOMPARE(prompter_->calls.back().text,
                 std::string("File contract_signed.pdf already exists.\nOverwrite?"));
        QVERIFY(app->sign_btn->isEnabled());
        QCOMPARE(app->status_var(), std::string("Ready to sign"));
        QVERIFY(app->progress->isHidden());
        QCOMPARE(running_signing_workers(), 0);
        // Gives time for a box from a run that must not have started.
        QTest::qWait(200);
        QCOMPARE(prompter_->boxes(), 0);
        QCOMPARE(testsupport::read_file(output), std::string("older"));
    }

    void wrong_pkcs12_password() {
        auto app = ready_app(p12_, "not the password");
        choose_tsa(*app, "Bez TSA");
        app->sign_btn->click();
        // Checked right after the click, before the worker can finish: the status and the disabled
        // button mark the run as in progress.
        QCOMPARE(app->status_var(), std::string("Signing document..."));
        QVERIFY(!app->sign_btn->isEnabled());
        QVERIFY(wait_for_box(*prompter_, 0));
        const Call& box = *prompter_->last_box();
        QCOMPARE(box.kind, std::string("error"));
        QCOMPARE(box.title, std::string("Error"));
        // The reason in a few words; the password itself appears nowhere.
        QCOMPARE(box.text, std::string("An error occurred during signing:\n\n"
                                       "The password of the certificate or key is wrong"));
        QCOMPARE(app->status_var(), std::string("Error"));
        QVERIFY(app->progress->isHidden());
        // At the end of the run the bar is both hidden and removed from the button row.
        QVERIFY(!progress_placed(*app));
        QVERIFY(app->sign_btn->isEnabled());
        QVERIFY(!fs::exists(*dir_ / "contract_signed.pdf"));
    }

    void dead_time_stamp_server() {
        // A local port with nothing listening; every server name resolves to it, so the default
        // selection reaches it.
        const std::string url = "http://127.0.0.1:" + std::to_string(testsupport::dead_port()) + "/";
        set_tsa_lookup([url](const std::string&) { return std::optional<std::string>(url); });
        auto app = ready_app(p12_, "secret");
        app->sign_btn->click();
        QVERIFY(wait_for_box(*prompter_, 0));
        const Call& box = *prompter_->last_box();
        QCOMPARE(box.kind, std::string("error"));
        QCOMPARE(box.title, std::string("Error"));
        QCOMPARE(box.text, std::string("An error occurred during signing:\n\n"
                                       "The time-stamp server could not be reached"));
        QCOMPARE(app->status_var(), std::string("Error"));
        QVERIFY(app->progress->isHidden());
        QVERIFY(app->sign_btn->isEnabled());
        QVERIFY(!fs::exists(*dir_ / "contract_signed.pdf"));
    }

    // A failed run names its reason on a line of its own, in the UI language.
    void failure_box_names_the_reason_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        // A certification permitting no changes is refused before the run,
        // in the words of the document card.
        QTest::newRow("certified") << "certified" << "en"
                                   << QString::fromUtf8(
                                          "Certified by Test Signer (no changes allowed) — 1 signature is UNTRUSTED: "
                                          "the signature is intact, but its signer is not trusted (no trust anchor "
                                          "reached)\n\nThe document is certified and permits no changes: a further "
                                          "signature would break its certification.");
        QTest::newRow("certified, cs") << "certified" << "cs"
                                       << QString::fromUtf8(
                                              "Certifikováno: Test Signer (změny nejsou povoleny) — 1 podpis je "
                                              "NEDŮVĚRYHODNÝ: podpis je neporušený, ale podepisující není důvěryhodný "
                                              "(žádná kotva důvěry)\n\nDokument je certifikovaný a nedovoluje žádné "
                                              "změny: další podpis by jeho certifikaci porušil.");
        QTest::newRow("expired certificate") << "expired" << "en"
                                             << "An error occurred during signing:\n\n"
                                                "The certificate has expired";
        QTest::newRow("expired certificate, cs") << "expired" << "cs"
                                                 << QString::fromUtf8("Při podepisování došlo k chybě:\n\n"
                                                                      "Platnost certifikátu vypršela");
        QTest::newRow("dead time-stamp server, cs")
            << "dead tsa" << "cs"
            << QString::fromUtf8("Při podepisování došlo k chybě:\n\nServer časových razítek není dostupný");
    }
    void failure_box_names_the_reason() {
        QFETCH(QString, input);
        QFETCH(QString, language);
        QFETCH(QString, text);
        // The language is set before the window is built, so the window's texts and the box come
        // out in that language.
        set_language(language.toStdString());
        auto app = make_app();
        choose_tsa(*app, "Bez TSA");
        fs::path pdf = pdf_;
        if (input == "certified") {
            // Certified with no changes permitted (DocMDP P=1).
            pdf = *dir_ / "certified.pdf";
            // A separate signer produces a certified input before the window is involved.
            const PDFSigner signer(pki().p12, std::nullopt, pki().password);
            // An hour earlier, so the run below names its field differently.
            set_signing_clock([] { return std::chrono::system_clock::now() - std::chrono::hours(1); });
            // The last argument asks for a certification signature. The window must then refuse to
            // sign again before any run starts, so the expected text has no "error occurred during
            // signing" line.
            const bool certified = signer.sign_with_visible_signature(
                pdf_, pdf, SignaturePosition{0, 72, 640, 200, 60}, std::nullopt, "", true);
            // Restores the default clock, so the run below signs at the current time.
            set_signing_clock({});
            QVERIFY(certified);
        }
        prompter_->files = {pdf.string(), p12_.string()};
        app->pdf_btn->click();
        app->cert_btn->click();
        app->password_entry->setText(QString::fromStdString(pki().password));
        // The certificate is replaced by a certificate file issued for this test, whose validity
        // window must have ended, plus the matching key.
        if (input == "expired") {
            testsupport::CertificateRequest request;
            request.common_name = "Old Signer";
            request.start_date = "20200101000000Z";
            request.end_date = "20250301000000Z";
            prompter_->files = {testsupport::issue_certificate(pki(), dir_->path(), request).string(),
                                pki().key_pem.string()};
            app->cert_btn->click();
            app->key_btn->click();
        }
        if (input == "dead tsa") {
            const std::string url = "http://127.0.0.1:" + std::to_string(testsupport::dead_port()) + "/";
            set_tsa_lookup([url](const std::string&) { return std::optional<std::string>(url); });
        }
        // Set directly. The gate must be open, so each failure comes from the run or its
        // pre-check, not from a missing input.
        app->signature_position = SelectedPosition{0, 300, 500, 200, 60};
        app->_update_step();
        QVERIFY(app->sign_btn->isEnabled());
        app->sign_btn->click();
        QVERIFY(wait_for_box(*prompter_, 0));
        const Call& box = *prompter_->last_box();
        QCOMPARE(box.kind, std::string("error"));
        QCOMPARE(QString::fromStdString(box.title), QString::fromStdString(t("error")));
        QCOMPARE(QString::fromStdString(box.text), text);
        // Nothing is written under the output name derived from the input's stem.
        QVERIFY(!fs::exists(*dir_ / (pdf.stem().string() + "_signed.pdf")));
    }

    // Validation data that cannot be had (this signer names no revocation
    // service): nothing is written, and the box offers to sign without it.
    void long_term_failure_offers_to_sign_without() {
        testsupport::TsaServer tsa;
        // Every name except "Bez TSA" goes to the local server, so the default selection gets a
        // time stamp.
        set_tsa_lookup([url = tsa.url()](const std::string& name) {
            return name == "Bez TSA" ? std::nullopt : std::optional<std::string>(url);
        });
        auto app = ready_app(p12_, "secret");
        QVERIFY(app->ltv_checkbox->isEnabled());
        app->ltv_checkbox->setChecked(true);
        app->sign_btn->click();
        QVERIFY(wait_for_box(*prompter_, 0));
        // The first question in the log is the LTV offer; there is no overwrite question because
        // no output exists yet.
        const auto asked = std::find_if(prompter_->calls.begin(), prompter_->calls.end(),
                                        [](const Call& c) { return c.kind == "question"; });
        QVERIFY(asked != prompter_->calls.end());
        QCOMPARE(asked->text, std::string("The long-term validation data could not be obtained:\n"
                                          "No revocation data for certificate \"Test Signer\": it names no "
                                          "OCSP responder and no CRL\n\nNothing was written. Sign without LTV?"));
        // Yes: signed as before, without the store; the box stays ticked.
        QCOMPARE(prompter_->last_box()->title, std::string("Success"));
        const fs::path output = *dir_ / "contract_signed.pdf";
        QVERIFY(fs::exists(output));
        // No document security store in the output, so nothing from the failed LTV step was
        // written.
        QVERIFY(testsupport::read_file(output).find("/DSS") == std::string::npos);
        QVERIFY(app->ltv_checkbox->isChecked());
    }

    void success_with_a_time_stamp() {
        testsupport::TsaServer tsa;
        set_tsa_lookup([url = tsa.url()](const std::string& name) {
            return name == "Bez TSA" ? std::nullopt : std::optional<std::string>(url);
        });
        auto app = ready_app(p12_, "secret");
        app->sign_btn->click();
        // Progress at the left of the button row, 20 px before whatever follows.
        QVERIFY(!app->progress->isHidden());
        // The button row is assumed to be a horizontal box layout, with the bar inserted at index
        // 0.
        auto* row = static_cast<QHBoxLayout*>(app->btn_frame->layout());
        QCOMPARE(row->indexOf(app->progress), 0);
        QVERIFY(row->itemAt(1)->spacerItem());
        QCOMPARE(row->itemAt(1)->sizeHint().width(), 20);
        QCOMPARE(app->progress->minimum(), 0);
        // Minimum and maximum both 0 make QProgressBar show a busy indicator instead of a
        // percentage.
        QCOMPARE(app->progress->maximum(), 0);
        QVERIFY(!app->sign_btn->isEnabled());
        QCOMPARE(app->status_var(), std::string("Signing document..."));

        QVERIFY(wait_for_box(*prompter_, 0));
        const fs::path output = *dir_ / "contract_signed.pdf";
        const Call& box = *prompter_->last_box();
        QCOMPARE(box.kind, std::string("information"));
        QCOMPARE(box.title, std::string("Success"));
        // Then how the new document verifies: intact, its signer not among the trusted.
        QCOMPARE(box.text, "PDF was successfully signed!\n\nOutput: " + output.string() +
                               "\n\nSignature includes timestamp and is compatible with authorities."
                               "\n\nHow the new document verifies: valid, not trusted: your certificate's "
                               "issuer is not among the trusted");
        QCOMPARE(app->status_var(), emoji("\u2705") + " Success: contract_signed.pdf");
        QVERIFY(app->progress->isHidden());
        QVERIFY(!progress_placed(*app));
        QVERIFY(app->sign_btn->isEnabled());
        // The inputs stay chosen.
        QCOMPARE(app->pdf_path, std::optional<std::string>(pdf_.string()));
        QVERIFY(app->signature_position);

        const auto report = testsupport::verify_with_oracles(output, pki());
        QVERIFY2(report.pdfsig_text.find("Signature Validation: Signature is Valid.") !=
                     std::string::npos,
                 report.pdfsig_text.c_str());
        QCOMPARE(report.signatures, 1);
        QCOMPARE(report.valid, 1);
        QVERIFY(report.any_timestamp_token);
        QVERIFY2(report.qpdf_check_ok, report.problems.c_str());

        // Signing the same document again asks first.
        app->sign_btn->click();
        QCOMPARE(prompter_->calls.back().kind, std::string("question"));
        QVERIFY(wait_for_box(*prompter_, 1));
        QCOMPARE(prompter_->last_box()->kind, std::string("information"));
    }

    // Besides OK, the success box offers the signed file to the desktop.
    void success_box_opens_the_file_or_its_folder_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("opened");
        // The choice travels as an int, so the column uses a built-in type and is cast back to
        // SuccessChoice in the test.
        QTest::newRow("ok") << "en" << int(SuccessChoice::Ok) << "";
        QTest::newRow("open pdf") << "en" << int(SuccessChoice::OpenFile) << "open";
        QTest::newRow("show in folder, cs") << "cs" << int(SuccessChoice::ShowInFolder) << "folder";
    }
    void success_box_opens_the_file_or_its_folder() {
        QFETCH(QString, language);
        QFETCH(int, choice);
        QFETCH(QString, opened);
        std::vector<std::pair<std::string, std::string>> opener_calls;
        // Installed before signing and removed right after the box, before opener_calls leaves
        // scope.
        set_desktop_opener(std::make_unique<RecordingOpener>(&opener_calls));
        set_language(language.toStdString());
        auto app = ready_app(p12_, "secret");
        choose_tsa(*app, "Bez TSA");
        // The answer the success box gives, which decides whether the opener is called and how.
        prompter_->success_choice = static_cast<SuccessChoice>(choice);
        app->sign_btn->click();
        QVERIFY(wait_for_box(*prompter_, 0));
        set_desktop_opener(nullptr);
        QCOMPARE(prompter_->last_box()->kind, std::string("information"));
        if (language == "cs") {
            QCOMPARE(QString::fromStdString(prompter_->success_buttons.open_file), QString::fromUtf8("Otevřít PDF"));
            QCOMPARE(QString::fromStdString(prompter_->success_buttons.show_in_folder),
                     QString::fromUtf8("Zobrazit ve složce"));
        } else {
            QCOMPARE(prompter_->success_buttons.open_file, std::string("Open PDF"));
            QCOMPARE(prompter_->success_buttons.show_in_folder, std::string("Show in folder"));
        }
        // The opener is expected to receive exactly this output path, for either choice.
        const std::string output = (*dir_ / "contract_signed.pdf").string();
        if (opened.isEmpty()) {
            QVERIFY(opener_calls.empty());
        } else {
            QCOMPARE(opener_calls.size(), std::size_t(1));
            QCOMPARE(QString::fromStdString(opener_calls[0].first), opened);
            QCOMPARE(opener_calls[0].second, output);
        }
    }

    // The signature image: chosen in the Appearance dialog and kept in the
    // settings by path, previewed in the picker's box, drawn by the run; one
    // that cannot be read is refused at once and stops a run before it starts.
    void signature_image_from_choice_to_stamp() {
        const fs::path image = *dir_ / "hand.png";
        // An external command draws a 90x30 image with a line on a transparent background. PNG32
        // keeps the alpha channel, which is what produces the mask checked below.
        QCOMPARE(testsupport::run_command("convert -size 90x30 xc:none -fill black -draw 'line 5,25 85,5' PNG32:" +
                                          testsupport::shell_quote(image.string())).exit_code, 0);
        const fs::path not_image = *dir_ / "notes.png";
        testsupport::write_file(not_image, "just text");
        {
            AppearanceDialog dialog;
            QVERIFY(!dialog.image_path);
            prompter_->files = {not_image.string()};
            // An unreadable file gives a warning, and the image path stays empty.
            dialog.choose_image();
            QCOMPARE(prompter_->calls.back().kind, std::string("warning"));
            QVERIFY2(prompter_->calls.back().text.find("The signature image cannot be read") == 0,
                     prompter_->calls.back().text.c_str());
            QVERIFY(!dialog.image_path);
            prompter_->files = {image.string()};
            dialog.choose_image();
            QCOMPARE(dialog.image_path, std::optional<std::string>(image.string()));
        }
        // The path is in the settings by the time the dialog has been destroyed.
        QCOMPARE(read_settings().value("signature_image").toString().toStdString(), image.string());

        auto app = ready_app(p12_, "secret");
        choose_tsa(*app, "Bez TSA");
        // The picker's box outline shows the image on its left.
        int pictures = -1;
        when_picker_opens([&pictures](QDialog* dialog) {
            auto* view = dialog->findChild<QGraphicsView*>();
            // The mouse moves over the page before counting, so the box outline follows it.
            QTest::mouseMove(view->viewport(), QPoint(150, 200));
            pictures = 0;
            for (QGraphicsItem* item : view->scene()->items())
                pictures += item->type() == QGraphicsPixmapItem::Type && item->parentItem() != nullptr;
            click_picker(dialog, {150, 200});
        });
        app->pos_btn->click();
        QCOMPARE(pictures, 1);

        app->sign_btn->click();
        QVERIFY(wait_for_box(*prompter_, 0));
        QCOMPARE(prompter_->last_box()->kind, std::string("information"));
        const fs::path output = *dir_ / "contract_signed.pdf";
        // A soft mask in the output shows that the image's transparency was kept.
        QVERIFY(testsupport::read_file(output).find("/SMask") != std::string::npos);
        QCOMPARE(testsupport::verify_with_oracles(output, pki()).valid, 1);

        // Gone by the next run: an error box, and no run at all.
        fs::remove(image);
        fs::remove(output);
        const int boxes = prompter_->boxes();
        app->sign_btn->click();
        // Exactly one more box, shown by the click itself, so no wait is needed and no worker
        // starts.
        QCOMPARE(prompter_->boxes(), boxes + 1);
        QCOMPARE(prompter_->last_box()->kind, std::string("error"));
        QVERIFY2(prompter_->last_box()->text.find("The signature image cannot be read") != std::string::npos,
                 prompter_->last_box()->text.c_str());
        QCOMPARE(running_signing_workers(), 0);
        QVERIFY(!fs::exists(output));
        QVERIFY(app->sign_btn->isEnabled());

        AppearanceDialog dialog;
        // clear_image must leave the setting null.
        dialog.clear_image();
        QVERIFY(read_settings().value("signature_image").isNull());
    }

    void success_without_a_time_stamp_says_so_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("status");
        // {path} is a placeholder that the test replaces with the output path.
        QTest::newRow("en") << "en"
                            << "PDF was successfully signed!\n\nOutput: {path}\n\nThe signature has "
                               "no timestamp (no timestamp server was selected).\n\nHow the new document "
                               "verifies: valid, not trusted: your certificate's issuer is not among the trusted"
                            << "Success";
        QTest::newRow("cs") << "cs"
                            << QString::fromUtf8("PDF bylo úspěšně podepsáno!\n\nVýstup: {path}\n\n"
                                                 "Podpis neobsahuje časové razítko (nebyl vybrán "
                                                 "server časových razítek).\n\nOvěření nového dokumentu: "
                                                 "platný, nedůvěryhodný: vydavatel vašeho certifikátu není "
                                                 "mezi důvěryhodnými")
                            << QString::fromUtf8("Úspěch");
    }
    void success_without_a_time_stamp_says_so() {
        QFETCH(QString, language);
        QFETCH(QString, text);
        QFETCH(QString, status);
        set_language(language.toStdString());
        // The lock option too: a certification signature on an unsigned file.
        auto app = ready_app(p12_, "secret");
        choose_tsa(*app, "Bez TSA");
        // The lock option asks for a certification signature; the file is unsigned, so the run is
        // allowed.
        app->lock_checkbox->setChecked(true);
        app->sign_btn->click();
        QVERIFY(wait_for_box(*prompter_, 0));
        const fs::path output = *dir_ / "contract_signed.pdf";
        const Call& box = *prompter_->last_box();
        QCOMPARE(box.kind, std::string("information"));
        // The placeholder is filled with the real output path before comparing.
        QCOMPARE(QString::fromStdString(box.text),
                 QString(text).replace("{path}", QString::fromStdString(output.string())));
        QCOMPARE(QString::fromStdString(app->status_var()),
                 QString::fromStdString(emoji("\u2705")) + " " + status + ": contract_signed.pdf");
        const auto report = testsupport::verify_with_oracles(output, pki());
        QCOMPARE(report.valid, 1);
        QVERIFY(!report.any_timestamp_token);
        QVERIFY2(report.pdfsig_text.find("Signature Validation: Signature is Valid.") !=
                     std::string::npos,
                 report.pdfsig_text.c_str());
    }

    void certificate_and_key_files_sign_too() {
        auto app = make_app();
        // The PDF, a PEM certificate and an encrypted key, queued in click order. The password
        // field decrypts the key.
        prompter_->files = {pdf_.string(), pki().cert_pem.string(), pki().key_pem_encrypted.string()};
        app->pdf_btn->click();
        app->cert_btn->click();
        app->key_btn->click();
        app->password_entry->setText("secret");
        // Page index 1, the second page of the PDF that init wrote.
        app->signature_position = SelectedPosition{1, 300, 100, 200, 60};
        app->_update_step();
        choose_tsa(*app, "Bez TSA");
        QVERIFY(app->sign_btn->isEnabled());
        app->sign_btn->click();
        QVERIFY(wait_for_box(*prompter_, 0));
        QCOMPARE(prompter_->last_box()->kind, std::string("information"));
        QCOMPARE(testsupport::verify_with_oracles(*dir_ / "contract_signed.pdf", pki()).valid, 1);
    }

    void the_request_is_a_snapshot() {
        testsupport::TsaServer tsa;
        set_tsa_lookup([url = tsa.url()](const std::string& name) {
            return name == "Bez TSA" ? std::nullopt : std::optional<std::string>(url);
        });
        auto app = ready_app(p12_, "secret");
        // The run starts here. Everything changed below must leave its request untouched.
        app->sign_btn->click();
        // Changes after the start do not reach the running worker.
        app->password_entry->setText("wrong");
        choose_tsa(*app, "Bez TSA");
        const fs::path other = testsupport::write_pdf(*dir_ / "other.pdf", testsupport::make_pdf());
        prompter_->files = {other.string()};
        // Choosing another PDF now must not redirect the output to other_signed.pdf.
        app->pdf_btn->click();
        QVERIFY(wait_for_box(*prompter_, 0));
        const Call& box = *prompter_->last_box();
        QCOMPARE(box.kind, std::string("information"));
        // The time stamp had been asked for when the run started.
        QVERIFY(box.text.find("Signature includes timestamp") != std::string::npos);
        QVERIFY(box.text.find((*dir_ / "contract_signed.pdf").string()) != std::string::npos);
        QVERIFY(fs::exists(*dir_ / "contract_signed.pdf"));
        QVERIFY(!fs::exists(*dir_ / "other_signed.pdf"));
    }

    // The first run waits on a server that never answers; a selection brings
    // the sign button back, a second run finishes first and hides the
    // progress bar, and the first run's outcome, arriving after the window
    // has gone, is dropped.
    void overlapping_runs() {
        // One server never answers and the other answers normally.
        testsupport::TsaServer hanging(testsupport::TsaServer::Mode::Hang);
        testsupport::TsaServer normal;
        // The first entry chosen below maps to the hanging server; any other name maps to the
        // answering one.
        set_tsa_lookup([slow = hanging.url(), fast = normal.url()](const std::string& name) {
            return std::optional<std::string>(name == "Digicert" ? slow : fast);
        });
        auto app = ready_app(p12_, "secret");
        choose_tsa(*app, "Digicert");
        app->sign_btn->click();
        QVERIFY(!app->sign_btn->isEnabled());
        QCOMPARE(running_signing_workers(), 1);

        prompter_->files = {p12_.string()};
        // Choosing the certificate again reopens the gate while the first run still waits. The
        // progress bar stays up because that run has not ended.
        app->cert_btn->click();
        QVERIFY(app->sign_btn->isEnabled());
        QCOMPARE(app->status_var(), std::string("Ready to sign"));
        QVERIFY(!app->progress->isHidden());

        choose_tsa(*app, "Sectigo");
        app->sign_btn->click();
        // Both runs are counted while the first still waits.
        QCOMPARE(running_signing_workers(), 2);
        QCOMPARE(app->status_var(), std::string("Signing document..."));
        QVERIFY(wait_for_box(*prompter_, 0));
        QVERIFY2(prompter_->last_box()->kind == "information", prompter_->last_box()->text.c_str());
        QVERIFY(app->progress->isHidden());
        QVERIFY(!progress_placed(*app));
        QVERIFY(app->sign_btn->isEnabled());
        // Only the first run, still waiting on the hanging server, is left.
        QCOMPARE(running_signing_workers(), 1);
        const fs::path output = *dir_ / "contract_signed.pdf";
        const std::string signed_bytes = testsupport::read_file(output);

        // Destroys the window while the first run is still waiting.
        app.reset();
        // 90 s covers the hanging server until the client gives up.
        QVERIFY(wait_for_workers(90000));
        QTest::qWait(100);
        // Still one box: the first run's late outcome was dropped rather than shown.
        QCOMPARE(prompter_->boxes(), 1);
        // The failed run left the finished output alone.
        QCOMPARE(testsupport::read_file(output), signed_bytes);
    }

    void password_remembered_after_success() {
        if (!keyring_available())
            QSKIP("needs the throw-away keyring of scripts/with-keyring");
        // A copy of its own, so no earlier test left a password for this path.
        const fs::path p12 = *dir_ / "remembered.p12";
        fs::copy_file(pki().p12, p12);
        // The fresh path has no stored password, so what is found afterwards came from this run.
        QVERIFY(!get_certificate_password(p12.string()));
        {
            auto app = ready_app(p12, "secret");
            choose_tsa(*app, "Bez TSA");
            app->sign_btn->click();
            QVERIFY(wait_for_box(*prompter_, 0));
            QCOMPARE(prompter_->last_box()->kind, std::string("information"));
        }
        QCOMPARE(get_certificate_password(p12.string()), std::optional<std::string>("secret"));

        // At the next start the certificate comes back, and its password once
        // the window has painted its first frame.
        auto app = make_app();
        QCOMPARE(app->cert_path, std::optional<std::string>(p12.string()));
        QEventLoop shown;
        // Hooked up before show(), and the loop runs until the hook fires, which is when the
        // password must have been filled in.
        quillora::after_first_frame(app->root.get(), [&] { shown.quit(); });
        app->root->show();
        shown.exec();
        QCOMPARE(app->password_entry->text(), QString("secret"));
    }

    void password_not_remembered_with_the_box_unticked() {
        if (!keyring_available())
            QSKIP("needs the throw-away keyring of scripts/with-keyring");
        const fs::path p12 = *dir_ / "forgotten.p12";
        fs::copy_file(pki().p12, p12);
        auto app = make_app();
        // Unticking remember: after success neither the password nor the path may be stored.
        app->remember_cert_cb->click();
        QVERIFY(!app->remember_cert_var());
        prompter_->files = {pdf_.string(), p12.string()};
        app->pdf_btn->click();
        app->cert_btn->click();
        app->password_entry->setText("secret");
        app->signature_position = SelectedPosition{0, 72, 640, 200, 60};
        app->_update_step();
        choose_tsa(*app, "Bez TSA");
        app->sign_btn->click();
        QVERIFY(wait_for_box(*prompter_, 0));
        QCOMPARE(prompter_->last_box()->kind, std::string("information"));
        QVERIFY(!get_certificate_password(p12.string()));
        QVERIFY(!read_settings().contains("last_certificate_path"));
    }

    void stored_password_filled_in_whatever_the_remember_box_says() {
        if (!keyring_available())
            QSKIP("needs the throw-away keyring of scripts/with-keyring");
        const fs::path p12 = *dir_ / "stored.p12";
        fs::copy_file(pki().p12, p12);
        // The password is stored in advance, so filling it in does not depend on a signing run.
        QVERIFY(save_certificate_password(p12.string(), "secret"));
        auto app = make_app();
        app->remember_cert_cb->click();
        app->password_entry->setText("typed");
        // No stored password: the field keeps what it had.
        const fs::path crt = *dir_ / "other.crt";
        fs::copy_file(pki().cert_pem, crt);
        prompter_->files = {crt.string(), p12.string()};
        // The .crt has no stored password, so the typed text stays. The second click picks the
        // .p12 and fills in its stored password, even though remember is unticked.
        app->cert_btn->click();
        QCOMPARE(app->password_entry->text(), QString("typed"));
        app->cert_btn->click();
        QCOMPARE(app->password_entry->text(), QString("secret"));
    }

    void closing_the_window_during_a_run_ends_the_process() {
        testsupport::TsaServer hanging(testsupport::TsaServer::Mode::Hang);
        // A home of the child's own, so its settings and log land there and not in the parent's
        // home.
        testsupport::TempDir home;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", QString::fromStdString(home.path().string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        // Runs this same binary again; main sends --close-during-run with four arguments to
        // close_during_run_child.
        child.start(QCoreApplication::applicationFilePath(),
                    {"--close-during-run", QString::fromStdString(pdf_.string()),
                     QString::fromStdString(p12_.string()),
                     QString::fromStdString(hanging.url())});
        QVERIFY(child.waitForStarted());
        // The server never answers and the client gives up only after 30 s;
        // a process that waited for its worker would still be running.
        QVERIFY2(child.waitForFinished(25000), "the process did not end after its window closed");
        const std::string out = child.readAllStandardOutput().toStdString();
        const std::string err = child.readAllStandardError().toStdString();
        // A crash would not be a normal exit; stderr is shown if it fails.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit, err.c_str());
        QCOMPARE(child.exitCode(), 0);
        QVERIFY2(out.find("STATUS Signing document...") != std::string::npos, out.c_str());
        QVERIFY2(out.find("WORKERS 1") != std::string::npos, out.c_str());
        QVERIFY2(out.find("CLOSING") != std::string::npos, out.c_str());
        // run_application never returned: the process ended inside it.
        QVERIFY2(out.find("RETURNED") == std::string::npos, out.c_str());
        QVERIFY(!fs::exists(*dir_ / "contract_signed.pdf"));
        // Nothing but the inputs is left: the run's hidden temporary file is
        // removed on the way out too.
        for (const auto& entry : fs::directory_iterator(dir_->path())) {
            const std::string name = entry.path().filename().string();
            QVERIFY2(name == "contract.pdf" || name == "signer.p12", name.c_str());
        }
        const std::string log =
            testsupport::read_file(home.path() / "Library/Logs/Quillora/quillora.log");
        QVERIFY2(log.find("Application closed normally") != std::string::npos, log.c_str());
    }
};

int main(int argc, char** argv) {
    // Checked before HOME is replaced, so the child keeps the HOME its parent set for it.
    if (argc == 5 && std::string(argv[1]) == "--close-during-run")
        return close_during_run_child(argv[2], argv[3], argv[4]);

    // A temporary home for this run, removed when home is destroyed at the end of main.
    QTemporaryDir home;
    if (!home.isValid())
        return EXIT_FAILURE;
    qputenv("HOME", home.path().toUtf8());
    // Offscreen only when the environment has not picked a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The program's own application object: errors escaping a handler are
    // reported and the test carries on, as in the program.
    Application app(argc, argv);
    WorkflowTest test;
    const int status = QTest::qExec(&test, argc, argv);
    // A run still in progress would post into a destroyed application.
    wait_for_workers(90000);
    return status;
}

#include "test_workflow.moc"
