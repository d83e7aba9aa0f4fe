// The window's start as the program runs it (run_main_window): one read of
// the settings file, and nothing of what the first frame does not show --
// the keychain, the PKCS#11 modules, the document named on the command line
// -- before that frame is painted.
#include "first_frame.h"
#include "keychain.h"
#include "main_window.h"
#include "pdf_fixtures.h"
#include "quillora_gui_test_main.h"
#include "reach_counts.h"
#include "startup.h"
#include "test_support.h"
#include "translations.h"

#include <QCheckBox>
#include <QEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QtTest>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using quillora::QuilloraApp;
using quillora::Reach;
using quillora::reach_count;

namespace {

// What a moment of the start saw.
struct Moment {
    long settings_reads = 0;
    long keychain_calls = 0;
    long pkcs11_listings = 0;
    QString password;
    std::optional<std::string> document;
};

Moment now(const QuilloraApp& app) {
    return {reach_count(Reach::SettingsFile), reach_count(Reach::Keychain), reach_count(Reach::Pkcs11Modules),
            app.password_entry->text(), app.pdf_path};
}

// Calls `probe` in the window's first paint event: the moment the first
// frame is being painted, before anything queued after it has run.
class FirstPaintProbe : public QObject {
  public:
    FirstPaintProbe(QWidget* window, std::function<void()> probe) : QObject(window), probe_(std::move(probe)) {
        window->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && probe_) {
            probe_();
            probe_ = nullptr;
            watched->removeEventFilter(this);
        }
        return false;
    }

  private:
    std::function<void()> probe_;
};

bool keyring_available() { return qEnvironmentVariable("QUILLORA_TEST_KEYRING") == "1"; }

} // namespace

class TestWindowStart : public QObject {
    Q_OBJECT

  private:
    std::optional<testsupport::TempDir> dir_;

    // Runs the window's start with `settings` as the settings file and
    // `document` on the command line; returns what the first paint saw,
    // what the window showed once everything queued after the first frame
    // had run, and the counts before the start.
    struct Start {
        Moment before, at_first_paint, after;
        bool ltv_ticked = false;
        QString title;
    };
    Start start(const std::string& settings, const std::string& document = {}) {
        testsupport::write_file(fs::path(qEnvironmentVariable("HOME").toStdString()) / ".quillora_settings", settings);
        Start seen;
        seen.before = {reach_count(Reach::SettingsFile), reach_count(Reach::Keychain),
                       reach_count(Reach::Pkcs11Modules), {}, {}};
        quillora::run_main_window(document, [&](QuilloraApp& app) {
            new FirstPaintProbe(app.root.get(), [&] { seen.at_first_paint = now(app); });
            // Queued after the window's own after-first-frame work.
            quillora::after_first_frame(app.root.get(), [&] {
                seen.after = now(app);
                seen.ltv_ticked = app.ltv_checkbox->isChecked();
                seen.title = app.root->windowTitle();
                app.root->close();
            });
        });
        return seen;
    }

  private Q_SLOTS:
    void init() { dir_.emplace(); }
    void cleanup() {
        quillora::set_language("en");
        dir_.reset();
    }

    void one_settings_read_and_no_keychain_or_tokens_before_the_first_frame() {
        const fs::path p12 = dir_->path() / "signer.p12";
        fs::copy_file(testsupport::test_pki().p12, p12);
        const bool keyring = keyring_available();
        if (keyring)
            QVERIFY(quillora::save_certificate_password(p12.string(), "secret"));
        const Start seen = start(R"({"language": "cs", "remember_certificate": true, "long_term_validation": true, )"
                                 R"("pkcs11_modules": [")" + (dir_->path() / "module.so").string() +
                                 R"("], "last_certificate_path": ")" + p12.string() + R"("})");

        // Everything the window shows came from that one read.
        QCOMPARE(seen.at_first_paint.settings_reads - seen.before.settings_reads, 1L);
        QCOMPARE(seen.after.settings_reads - seen.before.settings_reads, 1L);
        QCOMPARE(seen.title, QString("Quillora - Digitální podepisování PDF"));
        QVERIFY(seen.ltv_ticked);
        // The remembered certificate's password is looked up once the first
        // frame is out; the tokens are not listed at all.
        QCOMPARE(seen.at_first_paint.keychain_calls - seen.before.keychain_calls, 0L);
        QCOMPARE(seen.after.keychain_calls - seen.before.keychain_calls, 1L);
        QCOMPARE(seen.at_first_paint.pkcs11_listings - seen.before.pkcs11_listings, 0L);
        QCOMPARE(seen.after.pkcs11_listings - seen.before.pkcs11_listings, 0L);
        if (keyring) {
            QCOMPARE(seen.at_first_paint.password, QString());
            QCOMPARE(seen.after.password, QString("secret"));
        }
    }

    void document_on_the_command_line_opens_after_the_first_frame() {
        const fs::path pdf = testsupport::write_pdf(dir_->path() / "contract.pdf", testsupport::make_pdf());
        const Start seen = start("{}", pdf.string());
        QCOMPARE(seen.at_first_paint.document, std::optional<std::string>());
        QCOMPARE(seen.after.document, std::optional<std::string>(pdf.string()));
        // Choosing it reads the trust settings for its check; the start did not.
        QCOMPARE(seen.at_first_paint.settings_reads - seen.before.settings_reads, 1L);
    }
};

QUILLORA_GUI_TEST_MAIN(TestWindowStart)
#include "test_window_start.moc"
