// "Update trusted lists" in the window: the action runs the update on a
// worker against a local HTTPS server (its certificate given through the
// settings), the dialog shows each list's fate in both languages, and the
// verifier of the window then uses the lists: a signature by a qualified
// certificate of a granted CA/QC service shows its badge and trust source
// in the signatures dialog.
#include "main_window.h"
#include "pdf_fixtures.h"
#include "settings.h"
#include "signature_check.h"
#include "signatures_dialog.h"
#include "signatures_overview.h"
#include "test_support.h"
#include "translations.h"
#include "trusted_list_fixtures.h"
#include "trusted_lists_config.h"
#include "trusted_lists_update.h"
#include "trusted_lists_update_dialog.h"
#include "tsa_fixture.h"

#include "pdfsign/pdf/pdf_document.h"
#include "pdfsign/trusted_lists/trusted_list.h"

#include "quillora_gui_test_main.h"

#include <QAction>
#include <QEventLoop>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

using namespace quillora;
using namespace testsupport;
namespace fs = std::filesystem;
namespace tl = pdfsign::trusted_lists;

// The server, the signed lists and the document are made once; the single test then runs the
// window's update twice, first in English and then in Czech.
class TrustedListsWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempDir> dir_;
    // HTTPS server over the `serve` folder, using the time-stamp PKI's TLS certificate, which the
    // settings give as the trusted-lists CA; stopped in cleanupTestCase.
    ScriptServer server_;
    fs::path pdf_;

    // Triggers the action and returns the dialog's text once the update has
    // finished. The result is posted to this thread, so it cannot come before
    // the loop runs; the timer only keeps a broken build from hanging.
    static std::string update_from_window(QuilloraApp& app) {
        // The action must be disabled right after it is triggered while the update runs, and
        // enabled again once it finishes; either failure is returned as the text.
        app.trusted_lists_action->trigger();
        if (app.trusted_lists_action->isEnabled())
            return "the action stayed enabled while an update runs";
        // The dialog is looked up by object name among the window's children; a missing one is
        // reported as "no dialog".
        auto* dialog = app.root->findChild<TrustedListsUpdateDialog*>("trusted_lists_update_dialog");
        if (!dialog)
            return "no dialog";
        QEventLoop loop;
        bool finished = false;
        // The update result is ignored here; only the dialog's report text is compared by the
        // caller.
        dialog->on_finished = [&](const TrustedListsUpdate&) {
            finished = true;
            loop.quit();
        };
        // Two-minute ceiling; on timeout the returned text is "not finished".
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        loop.exec();
        if (finished && !app.trusted_lists_action->isEnabled())
            return "the action stayed disabled after the update";
        // The report is read before the dialog is closed.
        const std::string text = finished ? dialog->report->toPlainText().toStdString() : "not finished";
        dialog->close();
        return text;
    }

  private Q_SLOTS:
    void initTestCase() {
        dir_ = std::make_unique<TempDir>();
        const fs::path d = dir_->path();
        const std::time_t now = std::time(nullptr);
        const std::time_t day = 24 * 3600;
        fs::create_directories(d / "serve");
        server_ = spawn_script_server({std::string(QUILLORA_TEST_SCRIPTS) + "/list_server.py", "--folder",
                                       (d / "serve").string(), "--tls-cert", tsa_pki().tls_cert.string(),
                                       "--tls-key", tsa_pki().tls_key.string()},
                                      std::chrono::seconds(20));
        const std::string base = "https://127.0.0.1:" + std::to_string(server_.port) + "/";
        const TestPki& pki = test_pki();
        std::map<std::string, Signer> signers;
        // Only the LOTL and CZ are signed here, with certificates valid from a day back.
        for (const char* name : {"lotl", "cz"}) {
            run_openssl(d, std::string("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out ") + name + ".key");
            CertificateRequest request;
            request.common_name = std::string("List signer ") + name;
            request.key = d / (std::string(name) + ".key");
            request.start_date = openssl_ca_date(now - day);
            signers[name] = Signer{request.key, issue_certificate(pki, d, request), {}};
            signers[name].der = der_of(signers[name].cert);
        }
        // The LOTL is fresh (issued an hour ago, next update in 30 days) and points only at CZ,
        // under the server's base URL.
        ListSpec lotl;
        lotl.lotl = true;
        lotl.territory = "EU";
        lotl.issued = now - 3600;
        lotl.next_update = now + 30 * day;
        lotl.pointer_base = base;
        lotl.pointers = {{"CZ", signers["cz"].der}};
        write_file(d / "serve" / "eu-lotl.xml", sign_list(d, "lotl", lotl, signers["lotl"]));
        // CZ names the test PKI's intermediate certificate as a CA/QC service granted 100 days
        // ago. The checks below rely on it for the qualified badge and the "CZ, Test Qualified CA"
        // trust source.
        ListSpec cz;
        cz.issued = now - 3600;
        cz.next_update = now + 30 * day;
        cz.services = {{"Test Qualified CA", tl::SERVICE_TYPE_CA_QC, der_of(pki.intermediate_cert),
                        {{"granted", now - 100 * day}}, ""}};
        write_file(d / "serve" / "CZ.xml", sign_list(d, "cz", cz, signers["cz"]));

        // Document with the qualified signature that the window's verifier checks at the end.
        pdf_ = qualified_signed_pdf(pki, d, now, d / "qes.pdf");

        Settings settings = Settings::object();
        settings[LOTL_URL_SETTING] = base + "eu-lotl.xml";
        settings[TRUSTED_LISTS_CA_SETTING] = tsa_pki().tls_cert.string();
        // The LOTL is accepted only when its signer's SHA-256 hex is in this list.
        settings[LOTL_FINGERPRINTS_SETTING] = Settings::array({tl::sha256_hex(signers["lotl"].der)});
        // Online revocation is off, so verification needs no other server.
        settings[CHECK_REVOCATION_ONLINE_SETTING] = false;
        save_settings(settings);
    }

    // The test switches to Czech, so English is restored for whatever runs next.
    void cleanupTestCase() {
        server_.stop();
        set_language("en");
    }

    // Each window lives in its own scope, so it is destroyed before the next window or the
    // verification.
    void the_action_updates_and_the_window_verifies_with_the_lists() {
        {
            QuilloraApp app;
            QCOMPARE(app.trusted_lists_action->text().toStdString(), std::string("Update trusted lists"));
            const std::string en = update_from_window(app);
            QVERIFY2(en.find("EU list of the lists: updated") != std::string::npos, en.c_str());
            QVERIFY2(en.find("CZ: updated") != std::string::npos, en.c_str());
        }
        // The English run left the CZ list in the cache folder.
        QVERIFY(fs::exists(trusted_lists_folder() / "CZ.xml"));
        {
            // The language is set before the window is built, so the action's text is Czech. CZ
            // was fetched by the first run, so this run reports it as current.
            set_language("cs");
            QuilloraApp app;
            QCOMPARE(app.trusted_lists_action->text().toStdString(), std::string("Aktualizovat důvěryhodné seznamy"));
            const std::string cs = update_from_window(app);
            QVERIFY2(cs.find("CZ: aktuální") != std::string::npos, cs.c_str());
            // Switched back before the scope ends so the verification below starts in English.
            set_language("en");
        }

        // The window's verifier takes the lists the update left, and the
        // signatures dialog shows what they make of the signature.
        const pdfsign::verify::DocumentResult result = verify_quietly(pdf_.string(), window_verify_options());
        QCOMPARE(result.signatures.size(), std::size_t(1));
        QCOMPARE(result.signatures[0].badge, tl::Badge::QualifiedSignature);
        // For each language, column 7 of the first row must show the trust source and column 8 the
        // badge.
        for (const auto& [language, trust, badge] :
             std::vector<std::tuple<std::string, std::string, std::string>>{
                 {"en", "EU trusted list (CZ, Test Qualified CA)", "Qualified electronic signature"},
                 {"cs", "důvěryhodný seznam EU (CZ, Test Qualified CA)", "Kvalifikovaný elektronický podpis"}}) {
            SignaturesDialog dialog(nullptr, pdf_.string(), result, language);
            QTreeWidgetItem* row = dialog.list->topLevelItem(0);
            QVERIFY(row);
            QCOMPARE(row->text(7).toStdString(), trust);
            QCOMPARE(row->text(8).toStdString(), badge);
        }
    }
};

QUILLORA_GUI_TEST_MAIN(TrustedListsWindowTest)
#include "test_trusted_lists_window.moc"
