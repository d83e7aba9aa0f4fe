// The rules of what may change after a signature, over one table: for each,
// a document changed the way a real producer changes it (the signature must
// stay VALID) and its attack twin (the same kind of change made to hide or
// alter what was signed: INVALID). The other verifiers on the same files
// are measured beside ours; they judge no later change, so they are not
// held to anything.
#include "rule_fixtures.h"
#include "verify_fixtures.h"
#include "test_support.h"
#include "tsa_fixture.h"

#include "pdfsign/verify/verifier.h"
#include "verification_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>

using namespace testsupport;
namespace fs = std::filesystem;
namespace v = pdfsign::verify;

namespace {

v::VerifyOptions trusting_test_root() {
    v::VerifyOptions o;
    o.system_trust = false;
    o.offline = true;
    o.trust_files.push_back(test_pki().root_cert);
    return o;
}

class VerifyRules : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        fixtures_ = new std::vector<RuleFixture>(make_rule_fixtures(*dir_ / "rules"));
    }
    static void TearDownTestSuite() {
        delete fixtures_;
        delete dir_;
    }
    static inline TempDir* dir_ = nullptr;
    static inline std::vector<RuleFixture>* fixtures_ = nullptr;
};

std::string lines(const v::SignatureResult& s) {
    std::string out = s.detail;
    for (const auto& c : s.changes.changes)
        out += "\n  - " + c;
    return out;
}

} // namespace

TEST_F(VerifyRules, ProducerShapesStayValidAndTheirAttackTwinsAreCaught) {
    for (const RuleFixture& f : *fixtures_) {
        SCOPED_TRACE(f.name + ": " + f.what);
        const v::DocumentResult d = v::verify_document(f.file, trusting_test_root());
        ASSERT_TRUE(d.readable) << d.error;
        ASSERT_FALSE(d.signatures.empty());
        const v::SignatureResult& s = d.signatures.front();
        EXPECT_TRUE(s.digest_ok && s.signature_ok);
        EXPECT_EQ(v::verdict_code(s.verdict),
                  std::string(v::verdict_code(f.first_signature_valid ? v::Verdict::Valid : v::Verdict::Invalid)))
            << lines(s);
        // Every later signature our signer made stays valid.
        for (std::size_t i = 1; i < d.signatures.size(); ++i)
            EXPECT_EQ(d.signatures[i].verdict, v::Verdict::Valid) << lines(d.signatures[i]);
    }
}

// What the report could not check it says so: the shadow attack's change
// line names the page whose contents it hid, and a signature whose
// structure is broken or that was removed shows its integrity as "not
// checked", in the text and in the JSON.
TEST_F(VerifyRules, ReportNamesTheHiddenPageAndWhatWasNotChecked) {
    VerifyFixtureOptions only_local;
    only_local.time_stamp = only_local.long_term = only_local.other_signers = only_local.token = false;
    const auto files = make_verify_fixtures(*dir_ / "attacks", only_local);

    const v::DocumentResult shadow = v::verify_document(files.at("shadow_repoint"), trusting_test_root());
    ASSERT_FALSE(shadow.signatures.empty());
    const v::SignatureResult& s = shadow.signatures.front();
    EXPECT_EQ(s.verdict, v::Verdict::Invalid);
    ASSERT_TRUE(s.detail_change);
    EXPECT_EQ(s.detail_change->code, v::ChangeCode::PageContentChanged);
    EXPECT_EQ(s.detail_change->page, 0);
    EXPECT_NE(s.detail.find("the contents of page 1 were changed"), std::string::npos) << s.detail;

    // The wrapped dictionary's range frames other bytes; the genuine one is
    // gone from the last revision. Neither hash was judged.
    const v::DocumentResult wrapped = v::verify_document(files.at("wrapped_sigdict"), trusting_test_root());
    ASSERT_EQ(wrapped.signatures.size(), 2u);
    const std::string en = quillora::verification_text(wrapped, "en");
    const std::string cs = quillora::verification_text(wrapped, "cs");
    std::size_t count = 0;
    for (std::size_t at = 0; (at = en.find("Integrity: not checked", at)) != std::string::npos; ++at)
        ++count;
    EXPECT_EQ(count, 2u) << en;
    EXPECT_NE(cs.find("Integrita: neověřena"), std::string::npos) << cs;
    EXPECT_EQ(en.find("Integrity: broken"), std::string::npos) << en;
    const nlohmann::json j = quillora::verification_json(wrapped, "en");
    for (const auto& sig : j["signatures"]) {
        EXPECT_EQ(sig["integrity"]["digest_ok"], "not checked");
        EXPECT_EQ(sig["integrity"]["signature_ok"], "not checked");
    }
    EXPECT_EQ(j["signatures"][1]["integrity"]["structure_ok"], "not checked");

    // A hash that was checked and failed still says so.
    const nlohmann::json flipped = quillora::verification_json(v::verify_document(files.at("flipped"), trusting_test_root()), "en");
    EXPECT_EQ(flipped["signatures"][0]["integrity"]["digest_ok"], false);
}

// Side by side: how many legitimate documents each verifier accepts and how
// many attack twins it catches. pdfsig (its "Signature Validation" line;
// no trust is set up, so its certificate line is not read) and `mutool
// sign -v` check only the bytes each signature covers, so they are
// measured, not held to a figure.
TEST_F(VerifyRules, MeasuredBesideOtherVerifiers) {
    int legit = 0, attacks = 0, ours_accepts = 0, ours_catches = 0;
    int pdfsig_accepts = 0, pdfsig_catches = 0, mutool_accepts = 0, mutool_catches = 0;
    const bool have_pdfsig = run_command("command -v pdfsig").exit_code == 0;
    const bool have_mutool = run_command("command -v mutool").exit_code == 0;
    for (const RuleFixture& f : *fixtures_) {
        const v::DocumentResult d = v::verify_document(f.file, trusting_test_root());
        const bool ours_ok = !d.signatures.empty() && d.signatures.front().verdict == v::Verdict::Valid;
        // pdfsig: the first signature's "Signature Validation" line.
        bool pdfsig_ok = false;
        if (have_pdfsig) {
            const CommandResult r = run_command("pdfsig " + shell_quote(f.file.string()));
            const std::size_t at = r.out.find("Signature Validation: ");
            pdfsig_ok = at != std::string::npos && r.out.compare(at + 22, 18, "Signature is Valid") == 0;
        }
        // mutool: the verdict line of the first signed signature (it has no
        // trust store, so its certificate line is not read).
        bool mutool_ok = false;
        if (have_mutool) {
            const CommandResult r = run_command("mutool sign -v " + shell_quote(f.file.string()));
            std::size_t at = 0;
            while ((at = r.out.find("Verifying signature", at)) != std::string::npos) {
                const std::size_t end = std::min(r.out.find("Verifying signature", at + 1), r.out.size());
                const std::string block = r.out.substr(at, end - at);
                at = end;
                if (block.find("not signed") != std::string::npos)
                    continue;
                mutool_ok = block.find("unchanged since signing") != std::string::npos ||
                            block.find("The signature is valid") != std::string::npos;
                break;
            }
        }
        if (f.legitimate) {
            ++legit;
            ours_accepts += ours_ok;
            pdfsig_accepts += pdfsig_ok;
            mutool_accepts += mutool_ok;
        } else {
            ++attacks;
            ours_catches += !ours_ok;
            pdfsig_catches += !pdfsig_ok;
            mutool_catches += !mutool_ok;
        }
    }
    std::cout << "legitimate documents accepted (of " << legit << "): ours " << ours_accepts << ", pdfsig "
              << pdfsig_accepts << ", mutool " << mutool_accepts << "\n"
              << "attack twins caught (of " << attacks << "): ours " << ours_catches << ", pdfsig " << pdfsig_catches
              << ", mutool " << mutool_catches << "\n";
    EXPECT_EQ(ours_accepts, legit);
    EXPECT_EQ(ours_catches, attacks);
}

// Our own command line's outputs on a certified form verify VALID with
// their CA as anchor: a countersignature in a new field after P=2, a
// signature into the form's empty field, and both again as a batch.
TEST_F(VerifyRules, OwnCommandLineOutputsAfterCertificationVerifyValid) {
    const fs::path rules = *dir_ / "rules";
    const fs::path certified = rules / "certified_p2.pdf";
    const fs::path out = *dir_ / "cli";
    fs::create_directories(out / "batch");
    const std::string sign = shell_quote(QUILLORA_SIGN_BIN) + " --cert " + shell_quote(test_pki().p12.string()) +
                             " --password-stdin --tsa none ";
    struct Run {
        std::string args;
        std::vector<fs::path> outputs;
    };
    const std::vector<Run> runs = {
        {shell_quote(certified.string()) + " --page 1 --x 350 --y 150 --output " + shell_quote((out / "countersigned.pdf").string()),
         {out / "countersigned.pdf"}},
        {shell_quote(certified.string()) + " --field Approval --output " + shell_quote((out / "into_field.pdf").string()),
         {out / "into_field.pdf"}},
        {shell_quote(certified.string()) + " " + shell_quote((rules / "base.pdf").string()) +
             " --page 1 --x 350 --y 150 --output-dir " + shell_quote((out / "batch").string()),
         {out / "batch" / "certified_p2_signed.pdf", out / "batch" / "base_signed.pdf"}},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.args);
        const CommandResult r = run_command_with_input(sign + run.args, test_pki().password);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        for (const fs::path& file : run.outputs) {
            const CommandResult check = run_command(shell_quote(QUILLORA_SIGN_BIN) + " --verify --offline --trust " +
                                                    shell_quote(test_pki().root_cert.string()) + " " +
                                                    shell_quote(file.string()));
            EXPECT_EQ(check.exit_code, 0) << file << "\n" << check.out << check.err;
            EXPECT_EQ(check.out.find("INVALID"), std::string::npos) << check.out;
            EXPECT_NE(check.out.find("Signature 1: VALID"), std::string::npos) << check.out;
        }
    }
}
