// The window refreshes the EU trusted lists by itself, after its first
// frame, from a local HTTPS server on 127.0.0.1: a stale cache is replaced
// and the open document checked again (its qualified signature then named
// on the card); a failing download keeps the last good copy and the
// signatures dialog says so; with the setting off nothing is fetched.
#include "main_window.h"
#include "pdf_fixtures.h"
#include "settings.h"
#include "signatures_dialog.h"
#include "signatures_overview.h"
#include "test_support.h"
#include "trusted_list_fixtures.h"
#include "trusted_lists_cache.h"
#include "trusted_lists_config.h"
#include "trusted_lists_status.h"
#include "trusted_lists_update.h"
#include "tsa_fixture.h"

#include "pdfsign/pdf/pdf_document.h"
#include "pdfsign/trusted_lists/trusted_list.h"

#include "quillora_gui_test_main.h"

#include <QEventLoop>
#include <QLabel>
#include <QMainWindow>
#include <QTest>
#include <QTimer>

#include <map>
#include <memory>

using namespace quillora;
using namespace testsupport;
namespace fs = std::filesystem;
namespace tl = pdfsign::trusted_lists;

// Each test starts from lists it plants in the cache with `keep` and lists it publishes with
// `serve`. The window under test then does its own refresh against that server. The server, the
// signed lists and the document are made once in initTestCase and shared by all tests.
class TrustedListsRefreshTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempDir> dir_;
    ScriptServer server_;
    // Document carrying the qualified signature that every test opens; made once in initTestCase.
    fs::path pdf_;
    // SHA-256 hex of the LOTL signer's DER certificate. It is the anchor for loading the planted
    // cache and is also saved as the fingerprint setting, so the cache and the downloads are
    // checked against the same signer.
    std::string fingerprint_;
    // Signed list XML by key: each of "lotl", "cz" and "sk" has a fresh copy and a "_stale" copy,
    // filled by the `both` lambda.
    std::map<std::string, std::string> lists_;

    // Publishes exactly `files` on the server, mapping served file names to keys of `lists_`. An
    // unknown key throws from `at`.
    void serve(const std::map<std::string, std::string>& files) {
        const fs::path folder = dir_->path() / "serve";
        // Clearing first matters because a file left out is meant to be missing. The second test
        // omits CZ.xml so the server answers 404 for it.
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const auto& [name, key] : files)
            write_file(folder / name, lists_.at(key));
    }

    // What a start finds: these lists kept, loaded as the window loads them.
    void keep(const std::map<std::string, std::string>& files) {
        // Same wipe-and-write as `serve`, but into the cache folder the window reads at start.
        const fs::path folder = trusted_lists_folder();
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const auto& [name, key] : files)
            write_file(folder / name, lists_.at(key));
        // The window works from the shared lists, not the files. So the planted files are loaded
        // now, with the current time and the LOTL anchor, to match what a real start would have in
        // memory.
        set_shared_trusted_lists(
            load_cached_lists(folder, tl::LotlAnchor({fingerprint_}), std::time(nullptr)).services);
    }

    // Shows a window with the document open and returns once its own refresh
    // has ended and the check it starts has been shown (when it ran). Both
    // are posted to this thread, so neither can come before the loop runs;
    // the timer only keeps a broken build from hanging.
    static bool show_and_wait(QuilloraApp& app, const fs::path& pdf, bool& ran) {
        // The loop ends on one of three events: the refresh hook reporting that nothing ran, a
        // check arriving after the refresh, or the timeout.
        QEventLoop loop;
        bool refreshed = false, checked_after = false;
        // When `did` is false no check follows the refresh, so waiting any longer would only run
        // into the timeout.
        app.trusted_lists_refreshed_hook = [&](bool did) {
            refreshed = true;
            ran = did;
            if (!did)
                loop.quit();
        };
        // Opening the document also triggers a check before the refresh ends. Only a check after
        // the refresh counts, so an earlier one is ignored here.
        app.signatures_checked_hook = [&] {
            if (refreshed) {
                checked_after = true;
                loop.quit();
            }
        };
        app.open_document(pdf.string());
        app.root->show();
        // Two-minute ceiling; after it `refreshed` or `checked_after` stays false and the function
        // returns false.
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        loop.exec();
        // Both hooks capture locals of this frame by reference, so they are cleared before those
        // locals go out of scope.
        app.trusted_lists_refreshed_hook = nullptr;
        app.signatures_checked_hook = nullptr;
        // True only when the refresh ended and, if it ran, a check was shown after it.
        return refreshed && (!ran || checked_after);
    }

  private Q_SLOTS:
    void initTestCase() {
        dir_ = std::make_unique<TempDir>();
        const fs::path d = dir_->path();
        const std::time_t now = std::time(nullptr);
        // Seconds in a day, used for every issue, update and start date below.
        const std::time_t day = 24 * 3600;
        fs::create_directories(d / "serve");
        // The script gets 20 seconds to come up. Its chosen port goes into every URL below,
        // including the pointers inside the signed LOTL.
        server_ = spawn_script_server({std::string(QUILLORA_TEST_SCRIPTS) + "/list_server.py", "--folder",
                                       (d / "serve").string(), "--tls-cert", tsa_pki().tls_cert.string(),
                                       "--tls-key", tsa_pki().tls_key.string()},
                                      std::chrono::seconds(20));
        // Base URL shared by the LOTL setting and the LOTL's pointers to the territory lists.
        const std::string base = "https://127.0.0.1:" + std::to_string(server_.port) + "/";
        const TestPki& pki = test_pki();
        std::map<std::string, Signer> signers;
        // One fresh RSA key and certificate from the test PKI for each list signer. The
        // certificate starts 60 days back, so it already covers the stale copies issued 31 days
        // ago.
        for (const char* name : {"lotl", "cz", "sk"}) {
            run_openssl(d, std::string("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out ") + name + ".key");
            CertificateRequest request;
            request.common_name = std::string("List signer ") + name;
            request.key = d / (std::string(name) + ".key");
            request.start_date = openssl_ca_date(now - 60 * day);
            signers[name] = Signer{request.key, issue_certificate(pki, d, request), {}};
            signers[name].der = der_of(signers[name].cert);
        }
        // The fingerprint is taken from the LOTL signer alone; the territory signers are trusted
        // through the LOTL's pointers.
        fingerprint_ = tl::sha256_hex(signers["lotl"].der);
        // Each list fresh, and as it was a month ago (its next update passed yesterday).
        auto both = [&](const std::string& name, ListSpec shape, const Signer& signer) {
            shape.issued = now - 3600;
            shape.next_update = now + 30 * day;
            lists_[name] = sign_list(d, name, shape, signer);
            shape.sequence -= 1;
            shape.issued = now - 31 * day;
            shape.next_update = now - day;
            lists_[name + "_stale"] = sign_list(d, name + "_stale", shape, signer);
        };
        // EU LOTL pointing at CZ and SK, each pointer carrying the DER certificate of that
        // territory's signer.
        ListSpec lotl;
        lotl.lotl = true;
        lotl.territory = "EU";
        lotl.pointer_base = base;
        lotl.pointers = {{"CZ", signers["cz"].der}, {"SK", signers["sk"].der}};
        both("lotl", lotl, signers["lotl"]);
        // CZ names the test PKI's intermediate certificate as a CA/QC service granted 100 days
        // ago. This is what the tests rely on to give the document's signature the qualified
        // badge.
        ListSpec cz;
        cz.services = {{"Test Qualified CA", tl::SERVICE_TYPE_CA_QC, der_of(pki.intermediate_cert),
                        {{"granted", now - 100 * day}}, ""}};
        both("cz", cz, signers["cz"]);
        ListSpec sk;
        sk.territory = "SK";
        // SK's only service is its own signer's certificate, granted 100 days ago.
        sk.services = {{"Slovak Qualified CA", tl::SERVICE_TYPE_CA_QC, signers["sk"].der, {{"granted", now - 100 * day}}, ""}};
        both("sk", sk, signers["sk"]);

        pdf_ = qualified_signed_pdf(pki, d, now, d / "qes.pdf");

        // Online revocation is off, so checks after a refresh reach only the list server.
        Settings settings = Settings::object();
        settings[LOTL_URL_SETTING] = base + "eu-lotl.xml";
        settings[TRUSTED_LISTS_CA_SETTING] = tsa_pki().tls_cert.string();
        settings[LOTL_FINGERPRINTS_SETTING] = Settings::array({fingerprint_});
        settings[CHECK_REVOCATION_ONLINE_SETTING] = false;
        save_settings(settings);
    }

    void cleanupTestCase() { server_.stop(); }

    // Every cached list is stale and the server has every fresh one. The cached CZ and LOTL bytes
    // must become the fresh ones, and the recheck must show the qualified badge in English and
    // Czech.
    void a_stale_cache_is_refreshed_after_the_first_frame() {
        keep({{"lotl.xml", "lotl_stale"}, {"CZ.xml", "cz_stale"}, {"SK.xml", "sk_stale"}});
        serve({{"eu-lotl.xml", "lotl"}, {"CZ.xml", "cz"}, {"SK.xml", "sk"}});
        QuilloraApp app;
        bool ran = false;
        QVERIFY(show_and_wait(app, pdf_, ran));
        QVERIFY(ran);
        QCOMPARE(read_file(trusted_lists_folder() / "CZ.xml"), lists_["cz"]);
        QCOMPARE(read_file(trusted_lists_folder() / "lotl.xml"), lists_["lotl"]);
        QVERIFY(app.signatures_result);
        QCOMPARE(app.signatures_result->signatures.at(0).badge, tl::Badge::QualifiedSignature);
        QCOMPARE(signatures_line(*app.signatures_result, "en").text,
                 std::string("Qualified electronic signature by Qualified Signer — valid"));
        QCOMPARE(signatures_line(*app.signatures_result, "cs").text,
                 std::string("Kvalifikovaný elektronický podpis: Qualified Signer — platný"));
    }

    // CZ comes back as HTTP 404, so its good cached copy must stay. SK must still be replaced by
    // the fresh copy.
    void a_failing_download_keeps_the_good_copy_and_says_so() {
        // SK is stale; CZ is good but the server no longer has it.
        keep({{"lotl.xml", "lotl"}, {"CZ.xml", "cz"}, {"SK.xml", "sk_stale"}});
        serve({{"eu-lotl.xml", "lotl"}, {"SK.xml", "sk"}});
        QuilloraApp app;
        bool ran = false;
        QVERIFY(show_and_wait(app, pdf_, ran));
        QVERIFY(ran);
        QCOMPARE(read_file(trusted_lists_folder() / "CZ.xml"), lists_["cz"]);
        QCOMPARE(read_file(trusted_lists_folder() / "SK.xml"), lists_["sk"]);
        QVERIFY(app.signatures_result);
        QCOMPARE(app.signatures_result->signatures.at(0).badge, tl::Badge::QualifiedSignature);
        // Fragments expected in the dialog's status text for each language, each matched as a
        // substring.
        const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
            {"en", {"CZ: used (sequence 42", "SK: used", "CZ: kept the last good copy", "the download failed",
                    "HTTP 404"}},
            {"cs", {"CZ: použit (pořadové číslo 42", "CZ: ponechána poslední platná kopie", "stažení selhalo"}}};
        for (const auto& [language, words] : expected) {
            // A dialog is built per language from the result the window kept, so the status text
            // comes from the refresh that just ran.
            SignaturesDialog dialog(nullptr, pdf_.string(), *app.signatures_result, language);
            const std::string status = dialog.lists_status->text().toStdString();
            for (const std::string& w : words)
                QVERIFY2(status.find(w) != std::string::npos, (w + " in: " + status).c_str());
        }
    }

    // The stale cache and fresh server are the same as in the first test. Only the auto-update
    // setting differs, so the outcome is down to the setting alone.
    void with_the_setting_off_only_the_menu_refreshes() {
        keep({{"lotl.xml", "lotl_stale"}, {"CZ.xml", "cz_stale"}, {"SK.xml", "sk_stale"}});
        serve({{"eu-lotl.xml", "lotl"}, {"CZ.xml", "cz"}, {"SK.xml", "sk"}});
        Settings changes = Settings::object();
        changes[TRUSTED_LISTS_AUTO_UPDATE_SETTING] = false;
        save_settings(changes);
        QuilloraApp app;
        // Starts true so that `!ran` afterwards proves the hook reported that no refresh ran.
        bool ran = true;
        QVERIFY(show_and_wait(app, pdf_, ran));
        QVERIFY(!ran);
        // CZ still holds the stale bytes, so nothing was fetched.
        QCOMPARE(read_file(trusted_lists_folder() / "CZ.xml"), lists_["cz_stale"]);
        // Turns the setting back on and saves it again.
        changes[TRUSTED_LISTS_AUTO_UPDATE_SETTING] = true;
        save_settings(changes);
    }
};

// Macro supplying the test's main function for this class.
QUILLORA_GUI_TEST_MAIN(TrustedListsRefreshTest)
#include "test_trusted_lists_refresh.moc"
