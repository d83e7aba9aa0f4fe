// Pivots made here: the Commission's key changes from "old" to "new"
// through pivot 43 (signed by the old key, naming the new one), and the
// current list of the lists 44 is signed by the new key. A reader pinned to
// the old key follows the pivot; a pivot signed by a key not yet in force,
// a missing pivot, or a list that stopped naming the pins' notice is refused.
#include "pdf_fixtures.h"
#include "test_support.h"
#include "trusted_list_fixtures.h"
#include "tsa_fixture.h"

#include "pdfsign/trusted_lists/lotl_chain.h"
#include "pdfsign/trusted_lists/trusted_list.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <map>

using namespace testsupport;
namespace fs = std::filesystem;
namespace tl = pdfsign::trusted_lists;

namespace {

// Every date below is an offset from the suite's start in whole days; the pivot's next_update of
// now - 20 * DAY, for example, lapsed twenty days before the tests run.
constexpr std::time_t DAY = 24 * 3600;
const std::string NOTICE = "https://oj.example.invalid/notice-2026";
const std::string NEWER_NOTICE = "https://oj.example.invalid/notice-2027";
// The file name ends in "eu-lotl-pivot-43.xml", which pivot_sequence reads as 43, the sequence the
// pivot list below carries.
const std::string PIVOT_43 = "https://lotl.example.invalid/eu-lotl-pivot-43.xml";

// Keys, certificates and signed lists are built once for the whole suite and shared through the
// static members, so tests only read them and must not change them.
class LotlPivots : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        const fs::path d = dir_->path();
        const std::time_t now = std::time(nullptr);
        now_ = now;
        // Each key gets a certificate from the test PKI that starts 300 days back, before the
        // pivot's issue date 200 days back, so each signer was in force when its lists were
        // signed.
        for (const char* name : {"old", "new", "cz"}) {
            run_openssl(d, std::string("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out ") + name + ".key");
            CertificateRequest request;
            request.common_name = std::string("List signer ") + name;
            request.key = d / (std::string(name) + ".key");
            request.start_date = openssl_ca_date(now - 300 * DAY);
            // der is left empty here and filled on the next line from the issued certificate.
            Signer s{request.key, issue_certificate(test_pki(), d, request), {}};
            s.der = der_of(s.cert);
            signers_[name] = s;
        }
        // The pivot: long expired, as pivots are.
        ListSpec pivot;
        pivot.lotl = true;
        pivot.territory = "EU";
        pivot.sequence = 43;
        pivot.issued = now - 200 * DAY;
        pivot.next_update = now - 20 * DAY;
        // The EU pointer names the new key's certificate, so a pivot signed by the old key hands
        // trust over to the new one.
        pivot.pointers = {{"EU", signers_["new"].der}, {"CZ", signers_["cz"].der}};
        // The lists copied from this spec inherit these URIs; only the renamed and confirmed lists
        // below replace them.
        pivot.scheme_uris = {PIVOT_43, NOTICE};
        lists_["pivot"] = sign_list(d, "pivot", pivot, signers_["old"]);
        // The same content signed by the new key, the key the pivot itself introduces, so it
        // cannot vouch for the handover; the table expects SignerNotTrusted for it.
        lists_["pivot_forged"] = sign_list(d, "pivot_forged", pivot, signers_["new"]);

        // The copy keeps the pointers and scheme URIs; sequence 44 puts pivot 43 behind it, and
        // the issue and update dates make it current.
        ListSpec lotl = pivot;
        lotl.sequence = 44;
        lotl.issued = now - DAY;
        lotl.next_update = now + 30 * DAY;
        lists_["lotl"] = sign_list(d, "lotl", lotl, signers_["new"]);
        ListSpec renamed = lotl;
        // NOTICE is dropped here, so a reader pinned on NOTICE no longer finds its notice named
        // and refuses with OfficialJournal.
        renamed.scheme_uris = {NEWER_NOTICE, PIVOT_43};
        lists_["lotl_new_notice"] = sign_list(d, "lotl_new_notice", renamed, signers_["new"]);
        ListSpec confirmed = lotl;
        // NEWER_NOTICE comes before PIVOT_43, so a reader pinned to it has no pivot to follow,
        // while NOTICE still appears after the pivot.
        confirmed.scheme_uris = {NEWER_NOTICE, PIVOT_43, NOTICE};
        lists_["lotl_confirmed"] = sign_list(d, "lotl_confirmed", confirmed, signers_["new"]);

        ListSpec cz;
        cz.issued = now - DAY;
        cz.next_update = now + 30 * DAY;
        // One CA/QC service for the test PKI's intermediate, granted 100 days ago, the only
        // service the national list carries.
        cz.services = {{"Test Qualified CA", tl::SERVICE_TYPE_CA_QC, der_of(test_pki().intermediate_cert),
                        {{"granted", now - 100 * DAY}}, ""}};
        lists_["cz"] = sign_list(d, "cz", cz, signers_["cz"]);
        // The same spec is re-signed with a next update that passed a day ago; the command-line
        // test uses this copy as the stale kept list.
        cz.issued = now - 40 * DAY;
        cz.next_update = now - DAY;
        lists_["cz_expired"] = sign_list(d, "cz_expired", cz, signers_["cz"]);
        // Each list is also written as <name>.xml, the paths the command-line test passes to the
        // binary.
        for (const auto& [name, bytes] : lists_)
            write_file(d / (name + ".xml"), bytes);
        write_pdf(d / "unsigned.pdf", make_pdf({}));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // The anchor trusts the SHA-256 of the named key's certificate DER and waits for the given
    // notice; an empty notice makes pivots_to_follow take every pivot below the current sequence.
    static tl::LotlAnchor pinned(const char* key, const std::string& notice) {
        return tl::LotlAnchor({tl::sha256_hex(signers_[key].der)}, notice);
    }

    static inline TempDir* dir_ = nullptr;
    static inline std::time_t now_ = 0;
    static inline std::map<std::string, Signer> signers_;
    static inline std::map<std::string, std::string> lists_;
};

TEST_F(LotlPivots, TheAddressesOfPivotsAndTheOrderToFollowThem) {
    EXPECT_EQ(tl::pivot_sequence("https://ec.europa.eu/tools/lotl/eu-lotl-pivot-378.xml"), 378);
    EXPECT_EQ(tl::pivot_sequence("pivot-12.xml"), 12);
    for (const char* other : {"https://ec.europa.eu/tools/lotl/pivot-lotl-explanation.html",
                              "https://eur-lex.europa.eu/eli/C/2026/1944/oj", "eu-lotl-pivot-.xml", "eu-lotl-pivot-3a.xml"})
        EXPECT_EQ(tl::pivot_sequence(other), 0) << other;
    // Uris in list order: 378, 341, the notice, then 300.
    const std::vector<std::string> uris = {"https://x.invalid/eu-lotl-pivot-378.xml", "https://x.invalid/eu-lotl-pivot-341.xml",
                                           NOTICE, "https://x.invalid/eu-lotl-pivot-300.xml"};
    // With current sequence 390 and the notice third, only the pivots named before it are taken,
    // returned in ascending order: 341, then 378; 300 comes after the notice and is skipped.
    const auto steps = tl::pivots_to_follow(uris, tl::LotlAnchor({}, NOTICE), 390);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].sequence, 341);
    EXPECT_EQ(steps[1].sequence, 378);
    // With no notice, all three pivots below 390 are taken.
    EXPECT_EQ(tl::pivots_to_follow(uris, tl::LotlAnchor({}, ""), 390).size(), 3u);
    // With current sequence 341, 378 is above it and 341 is not below it, so nothing is left to
    // follow.
    EXPECT_TRUE(tl::pivots_to_follow(uris, tl::LotlAnchor({}, NOTICE), 341).empty());
    // A notice the list does not name at all throws ListRefused instead of returning no steps.
    EXPECT_THROW(tl::pivots_to_follow(uris, tl::LotlAnchor({}, NEWER_NOTICE), 390), tl::ListRefused);
}

TEST_F(LotlPivots, ARotatedKeyIsFollowedOnlyThroughAPivotSignedByTheKeyInForce) {
    struct Case {
        std::string name;
        std::vector<std::string> lists;
        tl::LotlAnchor anchor;
        tl::Refusal lotl;  ///< None: used
        tl::Refusal pivot; ///< of the pivot's report; None: used
        std::string words; ///< in the list of the lists' problem
    };
    const std::vector<Case> table = {
        {"pinned to the old key, through the pivot", {"cz", "lotl", "pivot"}, pinned("old", NOTICE), tl::Refusal::None,
         tl::Refusal::None, ""},
        {"a forged pivot, signed by the new key", {"lotl", "pivot_forged", "cz"}, pinned("old", NOTICE),
         tl::Refusal::PivotChain, tl::Refusal::SignerNotTrusted, "pivot 43 does not follow"},
        {"the pivot missing", {"lotl", "cz"}, pinned("old", NOTICE), tl::Refusal::PivotChain, tl::Refusal::None,
         "eu-lotl-pivot-43.xml it names is not at hand"},
        {"pinned to the new key: the pivot is older than the notice", {"lotl_confirmed", "pivot", "cz"},
         pinned("new", NEWER_NOTICE), tl::Refusal::None, tl::Refusal::NotNeeded, ""},
        {"the notice of the pins no longer named", {"lotl_new_notice", "pivot", "cz"}, pinned("old", NOTICE),
         tl::Refusal::OfficialJournal, tl::Refusal::NotNeeded, NOTICE},
        {"the old key alone signs nothing today", {"lotl", "cz"}, pinned("old", ""), tl::Refusal::PivotChain,
         tl::Refusal::None, "not at hand"},
    };
    // Reports come back in source order, so set.reports[i] belongs to c.lists[i]; the order of
    // lists changes from case to case to show that order does not decide the outcome.
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        std::vector<tl::ListSource> sources;
        for (const std::string& name : c.lists)
            sources.push_back({name, lists_.at(name)});
        const tl::TrustedListSet set = tl::load_trusted_lists(sources, c.anchor, now_);
        for (std::size_t i = 0; i < c.lists.size(); ++i) {
            const tl::ListReport& r = set.reports[i];
            const std::string& name = c.lists[i];
            // rfind with position 0 only matches at the start, so this is a prefix test for
            // "lotl".
            if (name.rfind("lotl", 0) == 0) {
                EXPECT_EQ(r.used, c.lotl == tl::Refusal::None) << r.problem;
                EXPECT_EQ(r.refusal, c.lotl) << r.problem;
                // An empty words string is found at position 0 in any problem text, so the cases
                // with "" skip this check.
                EXPECT_NE(r.problem.find(c.words), std::string::npos) << r.problem;
            } else if (name.rfind("pivot", 0) == 0) {
                // A list is reported as a pivot even when it is refused or not needed.
                EXPECT_TRUE(r.pivot);
                EXPECT_EQ(r.refusal, c.pivot) << r.problem;
            } else {
                // The national list stands or falls with the list of the lists.
                EXPECT_EQ(r.used, c.lotl == tl::Refusal::None) << r.problem;
            }
        }
    }
}

TEST_F(LotlPivots, TheCommandLineTakesPivotsAndSaysWhenTheKeptListsAreStale) {
    const fs::path d = dir_->path();
    const fs::path home = d / "home";
    fs::create_directories(home);
    // The pins file holds an "official-journal <notice>" line, then one fingerprint per line.
    write_file(d / "old-pins.txt", "official-journal " + NOTICE + "\n" + tl::sha256_hex(signers_["old"].der) + "\n");
    // HOME points at a private directory so kept lists and settings come only from what this test
    // writes there; --offline keeps the run from fetching lists.
    auto verify = [&](const std::string& args) {
        return run_command("env HOME=" + shell_quote(home.string()) + " " + shell_quote(QUILLORA_SIGN_BIN) + " --verify " +
                           shell_quote((d / "unsigned.pdf").string()) + " --offline " + args);
    };
    auto list = [&](const std::string& name) { return " --trusted-list " + shell_quote((d / (name + ".xml")).string()); };
    const std::string pins = " --lotl-signers " + shell_quote((d / "old-pins.txt").string());

    const CommandResult followed = verify(pins + list("lotl") + list("pivot") + list("cz"));
    EXPECT_NE(followed.out.find("pivot.xml (pivot of the list of the lists): used, its signers followed"), std::string::npos)
        << followed.out << followed.err;
    EXPECT_NE(followed.out.find("lotl.xml (list of the lists): used"), std::string::npos) << followed.out;
    EXPECT_NE(followed.out.find("cz.xml (CZ): used"), std::string::npos) << followed.out;

    // trusted_lists entries in the JSON follow the order of the arguments: 0 is lotl, 1 is
    // pivot_forged.
    const CommandResult forged = verify("--json" + pins + list("lotl") + list("pivot_forged"));
    const nlohmann::json j = nlohmann::json::parse(forged.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << forged.out << forged.err;
    EXPECT_EQ(j["documents"][0]["trusted_lists"][0]["refusal"], "pivot_chain") << forged.out;
    EXPECT_EQ(j["documents"][0]["trusted_lists"][1]["refusal"], "signer_not_trusted") << forged.out;
    EXPECT_EQ(j["documents"][0]["trusted_lists"][1]["pivot"], true) << forged.out;

    // The kept lists, one of them past its next update: used as they are, and said to be stale.
    const fs::path kept = home / ".quillora_trusted_lists";
    // With no --trusted-list arguments, the lists kept under HOME are used.
    fs::create_directories(kept);
    write_file(kept / "lotl.xml", lists_["lotl"]);
    write_file(kept / "CZ.xml", lists_["cz_expired"]);
    // The settings pin the new key with no notice, so the current lotl, signed by the new key,
    // needs no pivot.
    write_file(home / ".quillora_settings",
               "{\"lotl_signer_fingerprints\": [\"" + tl::sha256_hex(signers_["new"].der) + "\"]}");
    // The warning goes to stderr and names --update-trusted-lists; the expired CZ list is still
    // used.
    const CommandResult stale = verify("");
    EXPECT_NE(stale.err.find("out of date"), std::string::npos) << stale.out << stale.err;
    EXPECT_NE(stale.err.find("--update-trusted-lists"), std::string::npos) << stale.err;
    // Putting back the current CZ list makes the warning disappear, which shows that the one
    // expired list caused it.
    write_file(kept / "CZ.xml", lists_["cz"]);
    const CommandResult fresh = verify("");
    EXPECT_EQ(fresh.err.find("out of date"), std::string::npos) << fresh.err;
}

} // namespace
