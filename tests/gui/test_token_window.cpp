// Certificates on a SoftHSM2 token through the real window: the identity
// list (a usable and an expired certificate, "Add module..."), the PIN typed
// in the card or asked for in its own dialog, a signed file the verifiers
// accept, and what "Remember" keeps: the token certificate's URI, never a PIN.
#include "application.h"
#include "keychain.h"
#include "logging.h"
#include "main_window.h"
#include "pdf_fixtures.h"
#include "settings.h"
#include "signing_identities.h"
#include "signing_worker.h"
#include "softhsm_tokens.h"
#include "test_support.h"
#include "translations.h"
#include "tsa_fixture.h"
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
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

using namespace quillora;
namespace fs = std::filesystem;

namespace {

// The same PIN opens both cards. It is later searched for in the settings and log files to show it
// was never written out.
const std::string kPin = "468213";
const std::string kCard = "Quillora Card";
// A second card whose key wants the PIN again before each signature.
const std::string kQualified = "Qualified Card";

// Answers the file dialogs from a queue and records every box. The PIN
// dialog is left to the real one, which the tests type into.
class ScriptedPrompter : public UiPrompter {
  public:
    // get_open_file_name answers from the front of this queue, and an empty queue answers like a
    // cancelled dialog. question() always answers yes.
    std::deque<std::string> files;
    std::vector<std::pair<std::string, std::string>> boxes; // kind, text

    std::optional<std::string> get_open_file_name(QWidget*, const std::string&, const std::string&) override {
        if (files.empty())
            return std::nullopt;
        std::string answer = files.front();
        files.pop_front();
        return answer;
    }
    void information(QWidget*, const std::string&, const std::string& text) override {
        boxes.emplace_back("information", text);
    }
    void warning(QWidget*, const std::string&, const std::string& text) override { boxes.emplace_back("warning", text); }
    void error(QWidget*, const std::string&, const std::string& text) override { boxes.emplace_back("error", text); }
    bool question(QWidget*, const std::string&, const std::string&) override { return true; }
};

// Acts on the modal dialog named `name` once it is up; closes it if `act`
// left it open, so a failed check cannot hang the test.
void when_dialog_opens(const char* name, std::function<void(QDialog*)> act) {
    // A modal dialog runs its own event loop, so a timer parented to the application keeps firing
    // while it is open. Polling every 20 ms for at most 1500 tries gives up after about 30 s
    // without acting. The QPointer covers act() closing or deleting the dialog, and a dialog still
    // open afterwards is rejected so the blocked click returns.
    auto* timer = new QTimer(qApp);
    auto tries = std::make_shared<int>(0);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, tries, name, act = std::move(act)] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        const bool up = dialog && dialog->isVisible() && dialog->objectName() == name;
        if (!up && ++*tries < 1500)
            return;
        timer->stop();
        timer->deleteLater();
        if (!up)
            return;
        QPointer<QDialog> guard(dialog);
        act(dialog);
        if (guard && guard->isVisible())
            guard->reject();
    });
    timer->start();
}

// Waiting runs the event loop through qWait, so queued results from the signing worker are
// delivered while it waits. The final done() call means a condition met on the last turn still
// counts.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeout_ms)
        QTest::qWait(20);
    return done();
}

// Sleeps without running the event loop, up to 90 s, until the running signing worker count drops
// to zero.
bool wait_for_workers() {
    QElapsedTimer timer;
    timer.start();
    while (running_signing_workers() > 0 && timer.elapsed() < 90000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return running_signing_workers() == 0;
}

// A missing file reads as empty text, so searching it for the PIN passes. The error_code overload
// keeps exists() from throwing.
std::string file_text(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error) ? testsupport::read_file(path) : std::string();
}

const testsupport::TestPki& pki() { return testsupport::test_pki(testsupport::KeyType::Rsa2048, "Jan Novák Token"); }

} // namespace

// The token, its fixture folder and the card serial are made once in initTestCase. The prompter,
// folder and PDF are new for each case. prompter_ only points at the prompter that set_ui_prompter
// owns, and cleanup() sets it back to null.
class TokenWindowTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<testsupport::SoftHsmTokens> tokens_;
    std::unique_ptr<testsupport::TempDir> fixtures_;
    std::string serial_;
    ScriptedPrompter* prompter_ = nullptr;
    std::unique_ptr<testsupport::TempDir> dir_;
    fs::path pdf_;

    // The window with the PDF, the token certificate from the identity list
    // and a position chosen; the PIN left to the caller.
    std::unique_ptr<QuilloraApp> token_app(const std::string& card = kCard) {
        auto app = std::make_unique<QuilloraApp>();
        // Order matters here. The PDF is queued and chosen first. The dialog handler is armed
        // before token_btn is clicked, because that click blocks in the modal identity dialog. The
        // handler picks the enabled row whose card column (4) names the card and presses Ok.
        prompter_->files = {pdf_.string()};
        app->pdf_btn->click();
        when_dialog_opens("identity_dialog", [card](QDialog* dialog) {
            auto* list = dialog->findChild<QTreeWidget*>("identity_list");
            for (int i = 0; i < list->topLevelItemCount(); ++i) {
                QTreeWidgetItem* item = list->topLevelItem(i);
                if (item->text(4) == QString::fromStdString(card) && (item->flags() & Qt::ItemIsEnabled))
                    list->setCurrentItem(item);
            }
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        app->token_btn->click();
        // The position is set directly, so _update_step must be called to enable signing. The TSA
        // combo is set to its "Bez TSA" entry.
        app->signature_position = SelectedPosition{0, 72, 640, 200, 60};
        app->_update_step();
        const int none = app->tsa_combo->findText("Bez TSA");
        app->tsa_combo->setCurrentIndex(none);
        return app;
    }

  private Q_SLOTS:
    void initTestCase() {
        // Skips every case when SoftHSM2 or pkcs11-tool is missing, instead of failing.
        if (!testsupport::SoftHsmTokens::available())
            QSKIP("SoftHSM2 or pkcs11-tool is not installed (scripts/install-deps)");
        tokens_ = std::make_unique<testsupport::SoftHsmTokens>();
        fixtures_ = std::make_unique<testsupport::TempDir>();
        // The first card gets two identities: an expired certificate under id 02 and the usable
        // one under id 01. The second card's identity (id 07, last argument true) is the one that
        // asks for its PIN again. So the identity list holds three rows.
        serial_ = tokens_->add_token(kCard, kPin);
        testsupport::CertificateRequest expired;
        expired.common_name = "Old Jan";
        expired.key = pki().key_pem;
        expired.start_date = "20200101000000Z";
        expired.end_date = "20250301000000Z";
        const fs::path old_cert = testsupport::issue_certificate(pki(), fixtures_->path(), expired);
        tokens_->add_identity(kCard, kPin, pki().key_pem, old_cert, "02", "Old");
        tokens_->add_identity(kCard, kPin, pki().key_pem, pki().cert_pem, "01", "Signing");
        (void)tokens_->add_token(kQualified, kPin);
        tokens_->add_identity(kQualified, kPin, pki().key_pem, pki().cert_pem, "07", "Qualified", true);
    }

    void init() {
        auto prompter = std::make_unique<ScriptedPrompter>();
        prompter_ = prompter.get();
        // Each case starts with a fresh prompter and a settings file holding only the module path,
        // so no remembered certificate carries over.
        set_ui_prompter(std::move(prompter));
        QFile::remove(QDir::home().filePath(".quillora_settings"));
        // Found by path, as a module the user added, not only through p11-kit.
        Settings modules = Settings::object();
        modules["pkcs11_modules"] = Settings::array({testsupport::SoftHsmTokens::module().string()});
        save_settings(modules);
        set_language("en");
        dir_ = std::make_unique<testsupport::TempDir>();
        // Signing writes "contract_signed.pdf" next to this file in the case's folder. The checks
        // below look for it there.
        pdf_ = testsupport::write_pdf(*dir_ / "contract.pdf", testsupport::make_pdf({}));
    }

    void cleanup() {
        // Waits for running signing workers and drains pending events before the prompter and the
        // folder are dropped, so no result arrives after they are gone.
        QVERIFY(wait_for_workers());
        QCoreApplication::processEvents();
        set_ui_prompter(nullptr);
        prompter_ = nullptr;
        set_language("en");
        dir_.reset();
    }

    void identity_list_shows_why_a_certificate_cannot_sign() {
        auto app = std::make_unique<QuilloraApp>();
        QCOMPARE(app->token_btn->text(), QString("From card or keychain..."));
        bool checked = false;
        when_dialog_opens("identity_dialog", [&](QDialog* dialog) {
            auto* list = dialog->findChild<QTreeWidget*>("identity_list");
            // Three rows: two from the first card and one from the second. The usable row is found
            // by its card column, because the second card's row carries the same subject name.
            QCOMPARE(list->topLevelItemCount(), 3);
            QTreeWidgetItem* usable = nullptr;
            QTreeWidgetItem* old = nullptr;
            for (int i = 0; i < 3; ++i) {
                QTreeWidgetItem* item = list->topLevelItem(i);
                if (item->text(0) == "Old Jan")
                    old = item;
                else if (item->text(4) == QString::fromStdString(kCard))
                    usable = item;
            }
            QVERIFY(usable && old);
            QCOMPARE(usable->text(0), QString("Jan Novák Token"));
            QCOMPARE(usable->text(1), QString("Quillora Test Intermediate CA"));
            QCOMPARE(usable->text(3), QString("nonRepudiation,digitalSignature"));
            QCOMPARE(usable->text(4), QString::fromStdString(kCard));
            // Both valid non-repudiation certificates may come first; one is chosen.
            QCOMPARE(list->selectedItems().size(), 1);
            QVERIFY(list->selectedItems()[0] != old);
            QCOMPARE(old->text(5), QString("Expired on 2025-03-01"));
            // The expired row stays visible with its reason in column 5, but it can be neither
            // chosen nor selected.
            QVERIFY(!(old->flags() & Qt::ItemIsEnabled));
            QVERIFY(!(old->flags() & Qt::ItemIsSelectable));

            // A file that is no PKCS#11 module is refused with the reason, and not kept.
            const fs::path text = *dir_ / "notes.so";
            // A text file named like a library is refused with an error box that names its path.
            // The module list still holds only the module saved in init().
            testsupport::write_file(text, "not a library\n");
            prompter_->files = {text.string()};
            dialog->findChild<QPushButton*>("add_module_btn")->click();
            QCOMPARE(prompter_->boxes.size(), std::size_t(1));
            QCOMPARE(prompter_->boxes[0].first, std::string("error"));
            QVERIFY2(prompter_->boxes[0].second.find(text.string()) != std::string::npos,
                     prompter_->boxes[0].second.c_str());
            QCOMPARE(configured_pkcs11_modules().size(), std::size_t(1));

            // A real one is kept (once) and the list read again.
            save_settings({{"pkcs11_modules", nullptr}});
            prompter_->files = {testsupport::SoftHsmTokens::module().string()};
            dialog->findChild<QPushButton*>("add_module_btn")->click();
            QCOMPARE(prompter_->boxes.size(), std::size_t(1));
            QCOMPARE(configured_pkcs11_modules(), std::vector<fs::path>{testsupport::SoftHsmTokens::module()});
            QCOMPARE(list->topLevelItemCount(), 3);
            checked = true;
            dialog->reject();
        });
        // Blocks until the handler above closes the dialog. checked proves the handler really ran.
        app->token_btn->click();
        QVERIFY(checked);
        // Cancelled: nothing chosen.
        QVERIFY(!app->cert_path);
    }

    void signs_with_the_pin_typed_and_remembers_the_uri_only() {
        {
            auto app = token_app();
            QVERIFY(app->cert_path);
            const std::string uri = *app->cert_path;
            // The chosen certificate is a pkcs11: URI carrying the card's serial and id %01, the
            // usable identity rather than the expired one.
            QVERIFY2(uri.rfind("pkcs11:", 0) == 0 && uri.find("serial=" + serial_) != std::string::npos &&
                         uri.find("id=%01") != std::string::npos,
                     uri.c_str());
            QCOMPARE(app->pass_label->text(), QString("PIN:"));
            // The key lives on the token, so the key-file row is hidden, and the password field is
            // labelled as a PIN in both languages.
            QVERIFY(app->key_btn->isHidden());
            QVERIFY(app->key_label->isHidden());
            QVERIFY(app->sign_btn->isEnabled());
            set_language("cs");
            app->_update_all_texts();
            QCOMPARE(app->pass_label->text(), QString("PIN:"));
            QCOMPARE(app->token_btn->text(), QString("Z karty nebo klíčenky..."));
            set_language("en");
            app->_update_all_texts();

            app->password_entry->setText(QString::fromStdString(kPin));
            app->sign_btn->click();
            // An information box means signing finished. The output must pass the verifiers as one
            // valid signature.
            QVERIFY(wait_until([&] { return !prompter_->boxes.empty(); }));
            QCOMPARE(prompter_->boxes.back().first, std::string("information"));
            const auto report = testsupport::verify_with_oracles(*dir_ / "contract_signed.pdf", pki());
            QCOMPARE(report.valid, 1);
            QVERIFY2(report.pdfsig_text.find("Signature Validation: Signature is Valid.") != std::string::npos,
                     report.pdfsig_text.c_str());

            // Remember keeps the URI; the PIN reaches no file and no keychain.
            QCOMPARE(settings_string(load_settings(), "last_certificate_path"), std::optional<std::string>(uri));
            QVERIFY(!get_certificate_password(uri));
            for (const fs::path& file : {settings_file(), log_file_path()})
                QVERIFY2(file_text(file).find(kPin) == std::string::npos, file.c_str());
        }
        // The next start comes back with the token certificate and no PIN.
        QuilloraApp again;
        QVERIFY(again.cert_path && again.cert_path->rfind("pkcs11:", 0) == 0);
        QCOMPARE(again.cert_status->text(), QString::fromStdString("Card: " + kCard));
        QCOMPARE(again.pass_label->text(), QString("PIN:"));
        QVERIFY(again.password_entry->text().isEmpty());
        QVERIFY(again.key_btn->isHidden());
        // A file chosen afterwards brings the key row and the password back.
        prompter_->files = {pki().cert_pem.string()};
        again.cert_btn->click();
        QVERIFY(!again.key_btn->isHidden());
        QCOMPARE(again.pass_label->text(), QString("Password (optional):"));
    }

    void pin_asked_in_its_own_dialog_data() {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("typed") << false;
        QTest::newRow("cancelled") << true;
    }

    void pin_asked_in_its_own_dialog() {
        QFETCH(bool, cancel);
        auto app = token_app();
        QString asked;
        when_dialog_opens("pin_dialog", [&](QDialog* dialog) {
            asked = dialog->findChild<QLabel*>()->text();
            if (cancel) {
                dialog->reject();
                return;
            }
            QTest::keyClicks(dialog->findChild<QLineEdit*>("pin_entry"), QString::fromStdString(kPin));
            dialog->accept();
        });
        // The PIN field is left empty, so signing asks for the PIN in its own dialog. Cancelling
        // shows no box, so the wait also ends once the sign button is enabled again.
        app->sign_btn->click();
        QVERIFY(wait_until([&] { return !prompter_->boxes.empty() || app->sign_btn->isEnabled(); }));
        QVERIFY(wait_for_workers());
        QCoreApplication::processEvents();
        QCOMPARE(asked, QString::fromStdString("Enter the PIN of the card \"" + kCard + "\":"));
        if (cancel) {
            // Cancelled cleanly: no box, no file, the button back.
            QVERIFY(prompter_->boxes.empty());
            // A cancel leaves only the status message: no box, no output file, and the button
            // usable again.
            QCOMPARE(app->status_var(), std::string("Signing was cancelled"));
            QVERIFY(!fs::exists(*dir_ / "contract_signed.pdf"));
            QVERIFY(app->sign_btn->isEnabled());
        } else {
            QCOMPARE(prompter_->boxes.size(), std::size_t(1));
            QCOMPARE(prompter_->boxes[0].first, std::string("information"));
            QCOMPARE(testsupport::verify_with_oracles(*dir_ / "contract_signed.pdf", pki()).valid, 1);
        }
        // Whether typed or cancelled, the PIN never reaches the log.
        QVERIFY(file_text(log_file_path()).find(kPin) == std::string::npos);
    }

    void a_key_with_its_own_pin_asks_again() {
        auto app = token_app(kQualified);
        QVERIFY(app->cert_path && app->cert_path->find("id=%07") != std::string::npos);
        // The PIN typed in the card opens the token, but this key still asks for its own PIN in a
        // second dialog that names both the key label and the card.
        app->password_entry->setText(QString::fromStdString(kPin));
        QString asked;
        when_dialog_opens("pin_dialog", [&](QDialog* dialog) {
            asked = dialog->findChild<QLabel*>()->text();
            QTest::keyClicks(dialog->findChild<QLineEdit*>("pin_entry"), QString::fromStdString(kPin));
            dialog->accept();
        });
        app->sign_btn->click();
        QVERIFY(wait_until([&] { return !prompter_->boxes.empty(); }));
        QCOMPARE(asked, QString::fromStdString("The key \"Qualified\" on the card \"" + kQualified +
                                               "\" needs its own PIN for this signature:"));
        QCOMPARE(prompter_->boxes[0].first, std::string("information"));
        QCOMPARE(testsupport::verify_with_oracles(*dir_ / "contract_signed.pdf", pki()).valid, 1);
    }

    void a_remembered_keychain_certificate_needs_nothing_typed() {
        // A keychain reference made of "sha256=" and 64 characters is remembered as if chosen
        // before. It needs no key, password or PIN, so all three rows are hidden.
        const std::string reference = "keychain:sha256=" + std::string(64, 'b');
        Settings remembered = Settings::object();
        remembered["last_certificate_path"] = reference;
        save_settings(remembered);
        QuilloraApp app;
        QCOMPARE(app.cert_path, std::optional<std::string>(reference));
        QCOMPARE(app.cert_status->text(), QString("Keychain"));
        QVERIFY(app.key_btn->isHidden());
        QVERIFY(app.password_entry->isHidden());
        QVERIFY(app.pass_label->isHidden());
#ifndef __APPLE__
        // Only macOS has the keychain: the run says the certificate is not there.
        prompter_->files = {pdf_.string()};
        app.pdf_btn->click();
        app.signature_position = SelectedPosition{0, 72, 640, 200, 60};
        app._update_step();
        QVERIFY(app.sign_btn->isEnabled());
        app.sign_btn->click();
        QVERIFY(wait_until([&] { return !prompter_->boxes.empty(); }));
        QCOMPARE(prompter_->boxes[0].first, std::string("error"));
        QVERIFY2(prompter_->boxes[0].second.find("The card or token with the certificate is not present") !=
                     std::string::npos,
                 prompter_->boxes[0].second.c_str());
#endif
    }

    void wrong_pin_says_so() {
        auto app = token_app();
        // A wrong PIN ends in an error box that says so.
        app->password_entry->setText("000000");
        app->sign_btn->click();
        QVERIFY(wait_until([&] { return !prompter_->boxes.empty(); }));
        QCOMPARE(prompter_->boxes[0].first, std::string("error"));
        QVERIFY2(prompter_->boxes[0].second.find("The PIN is wrong") != std::string::npos,
                 prompter_->boxes[0].second.c_str());
    }
};

int main(int argc, char** argv) {
    // A throwaway HOME keeps the settings and logs in a temporary folder. The offscreen platform
    // is used unless one is already set.
    QTemporaryDir home;
    if (!home.isValid())
        return EXIT_FAILURE;
    qputenv("HOME", home.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Application app(argc, argv);
    TokenWindowTest test;
    const int status = QTest::qExec(&test, argc, argv);
    // Workers still running after the last case are awaited before the application object is
    // destroyed.
    wait_for_workers();
    return status;
}

#include "test_token_window.moc"
