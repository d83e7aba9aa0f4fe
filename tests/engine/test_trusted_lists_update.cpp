// "Update trusted lists" against a local HTTPS server on 127.0.0.1 that
// serves a list of the lists and two national lists made and signed here;
// the server's certificate is given to the download as its CA. Then the
// cache: the compact form, its fallback to the XML, and the verifier and
// the command line using what was cached.
#include "pdf_fixtures.h"
#include "settings.h"
#include "test_support.h"
#include "trusted_list_fixtures.h"
#include "trusted_lists_cache.h"
#include "trusted_lists_update.h"
#include "tsa_fixture.h"

#include "pdfsign/pdf/pdf_document.h"
#include "pdfsign/trusted_lists/trusted_list.h"
#include "pdfsign/verify/verifier.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace testsupport;
namespace fs = std::filesystem;
namespace tl = pdfsign::trusted_lists;
namespace v = pdfsign::verify;
using quillora::ListUpdateOutcome;
using quillora::ListUpdateProblem;

namespace {

// Seconds in a day, for validity periods counted from now_.
constexpr std::time_t DAY = 24 * 3600;
// Notice URI that the pivot lists carry among their scheme URIs and that the pinned options name
// as official_journal.
const std::string NOTICE = "https://oj.example.invalid/notice";

// Builds everything once per suite. A TLS list server is started from a script and serves one
// folder. Five signing keys are issued by the test PKI, signed list variants are held as text in
// lists_, and qes.pdf is signed with a qualified certificate from the CZ list's CA. Each test
// chooses what is served with serve(), then updates into its own cache folder.
class TrustedListsUpdate : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        const fs::path d = dir_->path();
        now_ = std::time(nullptr);
        fs::create_directories(d / "serve");
        // The server uses the TSA fixture's TLS certificate. options() passes that certificate as
        // ca_file, so the download accepts the server.
        server_ = spawn_script_server({std::string(QUILLORA_TEST_SCRIPTS) + "/list_server.py", "--folder",
                                       (d / "serve").string(), "--tls-cert", tsa_pki().tls_cert.string(),
                                       "--tls-key", tsa_pki().tls_key.string()},
                                      std::chrono::seconds(20));
        base_ = "https://127.0.0.1:" + std::to_string(server_.port) + "/";

        const TestPki& pki = test_pki();
        // Each list signer gets its own 2048-bit RSA key and a certificate from the test PKI,
        // valid from a day ago. der keeps the DER form for the pins and pointers.
        for (const char* name : {"lotl", "cz", "sk", "new", "newer"}) {
            run_openssl(d, std::string("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out ") + name + ".key");
            CertificateRequest request;
            request.common_name = std::string("List signer ") + name;
            request.key = d / (std::string(name) + ".key");
            request.start_date = openssl_ca_date(now_ - DAY);
            Signer s{request.key, issue_certificate(pki, d, request), {}};
            s.der = der_of(s.cert);
            signers_[name] = s;
        }
        // The list of the lists is pinned by the SHA-256 of its signer's certificate.
        fingerprint_ = tl::sha256_hex(signers_["lotl"].der);

        // The good list of the lists points at CZ and SK under the server's base, with the key
        // each must be signed by. Its sequence is ListSpec's default, which reports show as 42.
        ListSpec lotl;
        lotl.lotl = true;
        lotl.territory = "EU";
        lotl.issued = now_ - 3600;
        lotl.next_update = now_ + 30 * DAY;
        lotl.pointer_base = base_;
        lotl.pointers = {{"CZ", signers_["cz"].der}, {"SK", signers_["sk"].der}};
        lists_["lotl"] = sign_list(d, "lotl", lotl, signers_["lotl"]);
        // The same list at sequence 43 with the SK pointer dropped, for the removal case.
        ListSpec lotl_without_sk = lotl;
        lotl_without_sk.sequence = 43;
        lotl_without_sk.pointers.pop_back();
        lists_["lotl_without_sk"] = sign_list(d, "lotl_without_sk", lotl_without_sk, signers_["lotl"]);

        // The key changes from "lotl" to "new" through pivot 43; list 45 then
        // names a pivot 44 to "newer" that "newer" signed itself (forged).
        ListSpec pivot = lotl;
        // Pivot 43 adds an EU pointer to the new key and names its own URI before the notice. It
        // is signed once by the old key for the real pivot and once by the new key for a forged
        // one.
        pivot.sequence = 43;
        pivot.pointers.insert(pivot.pointers.begin(), {"EU", signers_["new"].der});
        pivot.scheme_uris = {base_ + "eu-lotl-pivot-43.xml", NOTICE};
        lists_["pivot43"] = sign_list(d, "pivot43", pivot, signers_["lotl"]);
        lists_["pivot43_forged"] = sign_list(d, "pivot43_forged", pivot, signers_["new"]);
        // List 44 keeps the pivot's contents but is signed by the new key, so it verifies only
        // after pivot 43 has handed trust to that key.
        ListSpec rotated = pivot;
        rotated.sequence = 44;
        lists_["lotl44"] = sign_list(d, "lotl44", rotated, signers_["new"]);
        // Pivot 44 points to newer and is signed by newer itself, naming the URIs of pivots 44 and
        // 43. List 45 repeats it, signed by newer.
        ListSpec pivot44 = rotated;
        pivot44.pointers.front() = {"EU", signers_["newer"].der};
        pivot44.scheme_uris = {base_ + "eu-lotl-pivot-44.xml", base_ + "eu-lotl-pivot-43.xml", NOTICE};
        lists_["pivot44_forged"] = sign_list(d, "pivot44_forged", pivot44, signers_["newer"]);
        ListSpec lotl45 = pivot44;
        lotl45.sequence = 45;
        lists_["lotl45"] = sign_list(d, "lotl45", lotl45, signers_["newer"]);

        // One qualified CA service, granted 100 days ago: the test PKI's intermediate, which
        // issues the qualified signer's certificate below.
        ListSpec cz;
        cz.issued = now_ - 3600;
        cz.next_update = now_ + 30 * DAY;
        cz.services = {{"Test Qualified CA", tl::SERVICE_TYPE_CA_QC, der_of(pki.intermediate_cert),
                        {{"granted", now_ - 100 * DAY}}, ""}};
        lists_["cz"] = sign_list(d, "cz", cz, signers_["cz"]);
        // The same CZ list at sequence 41, older than the cached 42.
        ListSpec cz_older = cz;
        cz_older.sequence = 41;
        lists_["cz_older"] = sign_list(d, "cz_older", cz_older, signers_["cz"]);
        // Four characters of the service name are replaced after signing, so the signed content no
        // longer matches.
        std::string tampered = lists_["cz"];
        tampered.replace(tampered.find("Test Qualified CA"), 4, "Best");
        lists_["cz_tampered"] = tampered;
        // Past the test's size limit; the padding after the root does not
        // even break the signature.
        lists_["cz_huge"] = lists_["cz"] + std::string(200 * 1024, ' ');
        // CZ's contents under territory SK, signed with CZ's key. Served as SK.xml, it matches
        // none of the keys the pointers give.
        ListSpec sk_as_cz = cz;
        sk_as_cz.territory = "SK";
        lists_["cz_for_sk"] = sign_list(d, "cz_for_sk", sk_as_cz, signers_["cz"]);

        ListSpec sk;
        sk.territory = "SK";
        sk.issued = now_ - 3600;
        sk.next_update = now_ + 30 * DAY;
        sk.services = {{"Slovak Qualified CA", tl::SERVICE_TYPE_CA_QC, signers_["sk"].der, {{"granted", now_ - 100 * DAY}}, ""}};
        lists_["sk"] = sign_list(d, "sk", sk, signers_["sk"]);

        // A signature by a qualified certificate of the CZ list's CA.
        const fs::path base = write_pdf(d / "base.pdf", make_pdf({}));
        CertificateRequest request;
        request.common_name = "Qualified Signer";
        request.extensions += qc_extension(true);
        request.start_date = openssl_ca_date(now_ - DAY);
        pdfsign::Credential c = load_credential(pki);
        c.certificate = read_certificate(issue_certificate(pki, d, request));
        pdfsign::PdfDocument doc(base);
        doc.add_signature_field("Sig1", 0, 50, 50, 200, 60);
        pdfsign::SignatureMetadata m;
        m.field_name = "Sig1";
        doc.sign(m, c, {}, {"Signed by %(signer)s", {}}, d / "qes.pdf");
    }
    static void TearDownTestSuite() {
        // The server is stopped before the folder it serves is deleted.
        server_.stop();
        delete dir_;
        dir_ = nullptr;
    }

    // What the server offers: list name -> what to serve under it.
    static void serve(const std::map<std::string, std::string>& files) {
        // Empties the served folder first, so no file from an earlier call lingers. Each value is
        // a key into lists_.
        const fs::path folder = dir_->path() / "serve";
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const auto& [name, key] : files)
            write_file(folder / name, lists_.at(key));
    }
    static void serve_good() { serve({{"eu-lotl.xml", "lotl"}, {"CZ.xml", "cz"}, {"SK.xml", "sk"}}); }

    // Options for one update into folder: the pinned fingerprint, a 30-second timeout, the 100 KiB
    // list limit, the server's certificate as CA, and now_, so expiry is judged against the
    // fixture's clock.
    static quillora::TrustedListsUpdateOptions options(const fs::path& folder) {
        quillora::TrustedListsUpdateOptions o;
        o.lotl_url = base_ + "eu-lotl.xml";
        o.lotl_fingerprints = {fingerprint_};
        o.folder = folder;
        o.timeout = std::chrono::seconds(30);
        o.max_list_bytes = 100 * 1024;
        o.ca_file = tsa_pki().tls_cert.string();
        o.now = now_;
        return o;
    }

    // Finds the report for one territory, and throws when the update gave none, which fails the
    // test.
    static const quillora::ListUpdateReport& report_of(const quillora::TrustedListsUpdate& u, const std::string& territory) {
        for (const auto& r : u.lists)
            if (r.territory == territory)
                return r;
        throw std::runtime_error("no report for " + territory);
    }

    // Verifies qes.pdf offline at now_ without system trust, so its badge depends only on the
    // given services.
    static v::DocumentResult verify_with(std::shared_ptr<const tl::TrustedServices> services) {
        v::VerifyOptions o;
        o.system_trust = false;
        o.offline = true;
        o.now = now_;
        o.trusted_lists = std::move(services);
        return v::verify_document(dir_->path() / "qes.pdf", o);
    }

    // Inline statics need no definition outside the class.
    static inline TempDir* dir_ = nullptr;
    static inline ScriptServer server_;
    static inline std::string base_;
    static inline std::time_t now_ = 0;
    static inline std::string fingerprint_;
    static inline std::map<std::string, Signer> signers_;
    static inline std::map<std::string, std::string> lists_;
};

// A first update caches each list as served, reports three Updated lists with the list of the
// lists first, and returns services that qualify the signature. The cache is then read back,
// updated again unchanged, damaged and reloaded, used by the command line, and finally judged past
// its expiry.
TEST_F(TrustedListsUpdate, VerifiedListsAreCachedAndQualifyASignature) {
    const fs::path folder = dir_->path() / "cache-good";
    serve_good();
    const quillora::TrustedListsUpdate first = quillora::update_trusted_lists(options(folder));
    ASSERT_EQ(first.lists.size(), 3u);
    EXPECT_TRUE(first.lists[0].list_of_lists);
    for (const auto& r : first.lists)
        EXPECT_EQ(r.outcome, ListUpdateOutcome::Updated) << r.territory << ": " << r.reason;
    EXPECT_EQ(read_file(folder / "CZ.xml"), lists_["cz"]);
    EXPECT_EQ(read_file(folder / "lotl.xml"), lists_["lotl"]);
    ASSERT_TRUE(first.services);
    EXPECT_EQ(verify_with(first.services).signatures.at(0).badge, tl::Badge::QualifiedSignature);
    const std::string en = quillora::trusted_lists_update_text(first, "en");
    EXPECT_NE(en.find("EU list of the lists: updated (sequence 42"), std::string::npos) << en;
    EXPECT_NE(quillora::trusted_lists_update_text(first, "cs").find("CZ: aktualizován"), std::string::npos);

    // Loading at the next start: the compact form, no XML; judged the same.
    quillora::CachedLists cached = quillora::load_cached_lists(folder, tl::LotlAnchor({fingerprint_}), now_);
    EXPECT_EQ(cached.source, quillora::CacheSource::Compact);
    const v::DocumentResult d = verify_with(cached.services);
    ASSERT_EQ(d.signatures.size(), 1u);
    EXPECT_EQ(d.signatures[0].verdict, v::Verdict::Valid) << d.signatures[0].detail;
    EXPECT_EQ(d.signatures[0].badge, tl::Badge::QualifiedSignature);
    EXPECT_EQ(d.signatures[0].trusted_list, "CZ, Test Qualified CA");

    // The same lists again change nothing.
    for (const auto& r : quillora::update_trusted_lists(options(folder)).lists)
        EXPECT_EQ(r.outcome, ListUpdateOutcome::Unchanged) << r.territory << ": " << r.reason;

    // A compact form that is missing, damaged, stale or made under other
    // pins gives way to the XML, and is written anew.
    const std::string compact = read_file(folder / quillora::COMPACT_CACHE_FILE);
    struct Case {
        std::string name;
        std::function<void()> damage;
        std::vector<std::string> pins;
    };
    const std::vector<Case> cases = {
        {"missing", [&] { fs::remove(folder / quillora::COMPACT_CACHE_FILE); }, {fingerprint_}},
        {"truncated", [&] { write_file(folder / quillora::COMPACT_CACHE_FILE, compact.substr(0, compact.size() - 9)); },
         {fingerprint_}},
        {"a list replaced since", [&] { write_file(folder / "SK.xml", lists_["sk"] + "\n"); }, {fingerprint_}},
        {"other pins", [] {}, {fingerprint_, std::string(64, 'A')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        cached = quillora::load_cached_lists(folder, c.pins, now_);
        EXPECT_EQ(cached.source, quillora::CacheSource::Xml);
        EXPECT_EQ(verify_with(cached.services).signatures.at(0).badge, tl::Badge::QualifiedSignature);
        EXPECT_EQ(quillora::load_cached_lists(folder, c.pins, now_).source, quillora::CacheSource::Compact);
    }
    // The command line uses the window's cache when given no --trusted-list.
    const fs::path home = dir_->path() / "home";
    fs::create_directories(home);
    fs::copy(folder, home / ".quillora_trusted_lists", fs::copy_options::recursive);
    write_file(home / ".quillora_settings", "{\"lotl_signer_fingerprints\": [\"" + fingerprint_ + "\"]}");
    const CommandResult cli = run_command("env HOME=" + shell_quote(home.string()) + " " + shell_quote(QUILLORA_SIGN_BIN) +
                                          " --verify " + shell_quote((dir_->path() / "qes.pdf").string()) +
                                          " --offline --json");
    // Parsing with exceptions off gives a discarded value on bad output, which the next line
    // checks.
    const nlohmann::json j = nlohmann::json::parse(cli.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << cli.out << cli.err;
    EXPECT_EQ(j["documents"][0]["signatures"][0]["qualification"], "qualified_electronic_signature") << cli.out;

    // Past a list's next update the lists are judged again: refused as expired.
    cached = quillora::load_cached_lists(folder, tl::LotlAnchor({fingerprint_}), now_ + 40 * DAY);
    EXPECT_EQ(cached.source, quillora::CacheSource::Xml);
    EXPECT_EQ(cached.services->lists().reports.at(0).refusal, tl::Refusal::Expired);
    // A folder that does not exist gives no services.
    EXPECT_TRUE(quillora::load_cached_lists(dir_->path() / "no-such-folder", tl::LotlAnchor({fingerprint_}), now_).services == nullptr);
}

// After one good update into cache-kept, each row swaps one served file for a bad one. That
// territory must be Kept with the given problem and reason words, sequence still 42, the file
// unchanged on disk, and the signature still qualified.
TEST_F(TrustedListsUpdate, AFailedDownloadOrCheckKeepsTheLastGoodCopy) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> served; ///< over the good lists
        std::string territory;
        ListUpdateProblem problem;
        std::string words;
    };
    const std::vector<Case> table = {
        {"tampered", {{"CZ.xml", "cz_tampered"}}, "CZ", ListUpdateProblem::Refused, "changed after it was signed"},
        {"too large", {{"CZ.xml", "cz_huge"}}, "CZ", ListUpdateProblem::TooLarge, "larger than 102400 bytes"},
        {"older", {{"CZ.xml", "cz_older"}}, "CZ", ListUpdateProblem::Older, "sequence 41"},
        {"signed by another territory's key", {{"SK.xml", "cz_for_sk"}}, "SK", ListUpdateProblem::Refused, "verifies with none"},
        {"not found", {{"SK.xml", ""}}, "SK", ListUpdateProblem::Download, "HTTP 404"},
    };
    const fs::path folder = dir_->path() / "cache-kept";
    serve_good();
    quillora::update_trusted_lists(options(folder));
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> served = {{"eu-lotl.xml", "lotl"}, {"CZ.xml", "cz"}, {"SK.xml", "sk"}};
        // An empty key removes that file from what is served, so the download gets HTTP 404.
        for (const auto& [name, key] : c.served) {
            if (key.empty())
                served.erase(name);
            else
                served[name] = key;
        }
        serve(served);
        const quillora::TrustedListsUpdate u = quillora::update_trusted_lists(options(folder));
        const quillora::ListUpdateReport& r = report_of(u, c.territory);
        EXPECT_EQ(r.outcome, ListUpdateOutcome::Kept);
        EXPECT_EQ(r.problem, c.problem) << r.reason;
        EXPECT_NE(r.reason.find(c.words), std::string::npos) << r.reason;
        EXPECT_EQ(r.sequence, 42);
        EXPECT_EQ(read_file(folder / (c.territory + ".xml")), lists_[c.territory == "CZ" ? "cz" : "sk"]);
        // The kept copy still vouches for the signature.
        EXPECT_EQ(verify_with(u.services).signatures.at(0).badge, tl::Badge::QualifiedSignature);
        const std::string cs = quillora::trusted_lists_update_text(u, "cs");
        EXPECT_NE(cs.find(c.territory + ": ponechána poslední platná kopie"), std::string::npos) << cs;
    }

    // Nothing good cached: the list is refused, and nothing is written.
    const fs::path fresh = dir_->path() / "cache-fresh";
    serve({{"eu-lotl.xml", "lotl"}, {"CZ.xml", "cz_tampered"}, {"SK.xml", "sk"}});
    const quillora::TrustedListsUpdate u = quillora::update_trusted_lists(options(fresh));
    EXPECT_EQ(report_of(u, "CZ").outcome, ListUpdateOutcome::Refused);
    EXPECT_EQ(report_of(u, "CZ").refusal, tl::Refusal::SignatureInvalid);
    EXPECT_FALSE(fs::exists(fresh / "CZ.xml"));
    EXPECT_EQ(report_of(u, "SK").outcome, ListUpdateOutcome::Updated);

    // Over http, or to a server whose certificate is not trusted: nothing is
    // taken, the list of the lists kept.
    serve_good();
    // A plain http URL is refused as not HTTPS. A CA file that did not issue the server's
    // certificate makes the download fail, and the list of the lists is kept.
    quillora::TrustedListsUpdateOptions plain = options(folder);
    plain.lotl_url = "http://127.0.0.1:" + std::to_string(server_.port) + "/eu-lotl.xml";
    EXPECT_EQ(quillora::update_trusted_lists(plain).lists.at(0).problem, ListUpdateProblem::NotHttps);
    quillora::TrustedListsUpdateOptions untrusted = options(folder);
    untrusted.ca_file = test_pki().root_cert.string();
    const quillora::ListUpdateReport lotl = quillora::update_trusted_lists(untrusted).lists.at(0);
    EXPECT_EQ(lotl.outcome, ListUpdateOutcome::Kept);
    EXPECT_EQ(lotl.problem, ListUpdateProblem::Download) << lotl.reason;

    // A list the list of the lists stops naming is removed.
    serve({{"eu-lotl.xml", "lotl_without_sk"}, {"CZ.xml", "cz"}, {"SK.xml", "sk"}});
    const quillora::TrustedListsUpdate dropped = quillora::update_trusted_lists(options(folder));
    EXPECT_EQ(report_of(dropped, "SK").outcome, ListUpdateOutcome::Removed);
    EXPECT_FALSE(fs::exists(folder / "SK.xml"));
}

TEST_F(TrustedListsUpdate, ANewKeyIsFollowedThroughItsPivotAndAForgedPivotKeepsTheLastGoodLists) {
    // Adds official_journal to the options, the notice URI that each pivot list also carries.
    auto pinned = [&](const fs::path& folder) {
        quillora::TrustedListsUpdateOptions o = options(folder);
        o.official_journal = NOTICE;
        return o;
    };
    const tl::LotlAnchor anchor({fingerprint_}, NOTICE);

    // A forged pivot, nothing cached: nothing is kept, the reason names the pivot.
    const fs::path forged = dir_->path() / "cache-forged-pivot";
    // List 44 is signed by the new key, but this pivot 43 is signed by that same key, so nothing
    // links it to the pinned one. With no cache, the list of the lists is refused for PivotChain
    // and neither it nor the pivot is written.
    serve({{"eu-lotl.xml", "lotl44"}, {"eu-lotl-pivot-43.xml", "pivot43_forged"}, {"CZ.xml", "cz"}, {"SK.xml", "sk"}});
    const quillora::ListUpdateReport refused = quillora::update_trusted_lists(pinned(forged)).lists.at(0);
    EXPECT_EQ(refused.outcome, ListUpdateOutcome::Refused);
    EXPECT_EQ(refused.refusal, tl::Refusal::PivotChain) << refused.reason;
    EXPECT_NE(refused.reason.find("pivot 43"), std::string::npos) << refused.reason;
    EXPECT_FALSE(fs::exists(forged / "lotl.xml"));
    EXPECT_FALSE(fs::exists(quillora::pivot_list_file(forged, 43)));

    // The real pivot: downloaded, kept beside the list, and the lists used.
    const fs::path folder = dir_->path() / "cache-pivot";
    // With the real pivot, signed by the pinned key, every list updates and the pivot is saved
    // beside the list at pivot_list_file(folder, 43).
    serve({{"eu-lotl.xml", "lotl44"}, {"eu-lotl-pivot-43.xml", "pivot43"}, {"CZ.xml", "cz"}, {"SK.xml", "sk"}});
    const quillora::TrustedListsUpdate u = quillora::update_trusted_lists(pinned(folder));
    for (const auto& r : u.lists)
        EXPECT_EQ(r.outcome, ListUpdateOutcome::Updated) << r.territory << ": " << r.reason;
    EXPECT_EQ(read_file(quillora::pivot_list_file(folder, 43)), lists_["pivot43"]);
    ASSERT_TRUE(u.services);
    EXPECT_EQ(verify_with(u.services).signatures.at(0).badge, tl::Badge::QualifiedSignature);
    const quillora::CachedLists cached = quillora::load_cached_lists(folder, anchor, now_);
    EXPECT_EQ(cached.source, quillora::CacheSource::Compact);
    // Not stale at now_, because next_update is thirty days ahead.
    EXPECT_FALSE(quillora::trusted_lists_stale(cached.services.get(), now_));

    // Then a list signed by a key whose pivot its own key signed: refused
    // for that, and the lists kept before stay in use.
    serve({{"eu-lotl.xml", "lotl45"}, {"eu-lotl-pivot-44.xml", "pivot44_forged"}, {"CZ.xml", "cz"}, {"SK.xml", "sk"}});
    const quillora::TrustedListsUpdate kept = quillora::update_trusted_lists(pinned(folder));
    const quillora::ListUpdateReport& lotl = kept.lists.at(0);
    EXPECT_EQ(lotl.outcome, ListUpdateOutcome::Kept);
    EXPECT_EQ(lotl.refusal, tl::Refusal::PivotChain) << lotl.reason;
    EXPECT_EQ(lotl.sequence, 44);
    EXPECT_EQ(read_file(folder / "lotl.xml"), lists_["lotl44"]);
    EXPECT_FALSE(fs::exists(quillora::pivot_list_file(folder, 44)));
    EXPECT_EQ(verify_with(kept.services).signatures.at(0).badge, tl::Badge::QualifiedSignature);
    EXPECT_NE(quillora::trusted_lists_update_text(kept, "en").find("EU list of the lists: kept the last good copy"),
              std::string::npos);

    // The command line does the same update, into the same folder.
    const fs::path home = dir_->path() / "home-update";
    fs::create_directories(home);
    serve({{"eu-lotl.xml", "lotl44"}, {"eu-lotl-pivot-43.xml", "pivot43"}, {"CZ.xml", "cz"}, {"SK.xml", "sk"}});
    nlohmann::json settings = {{"lotl_url", base_ + "eu-lotl.xml"},
                               {"trusted_lists_ca_file", tsa_pki().tls_cert.string()},
                               {"lotl_signer_fingerprints", {fingerprint_}}};
    write_file(home / ".quillora_settings", settings.dump());
    const CommandResult cli = run_command("env HOME=" + shell_quote(home.string()) + " " + shell_quote(QUILLORA_SIGN_BIN) +
                                          " --update-trusted-lists");
    EXPECT_EQ(cli.exit_code, 0) << cli.out << cli.err;
    EXPECT_NE(cli.out.find("EU list of the lists: updated (sequence 44"), std::string::npos) << cli.out << cli.err;
    EXPECT_NE(cli.out.find("CZ: updated"), std::string::npos) << cli.out;
    EXPECT_TRUE(fs::exists(quillora::pivot_list_file(home / ".quillora_trusted_lists", 43)));
}

} // namespace
