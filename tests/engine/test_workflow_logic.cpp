// The workflow decisions that need no window.
#include "translations.h"
#include "workflow_logic.h"

#include <gtest/gtest.h>

using namespace quillora;

namespace {

// Sets the language back to English whenever the scope ends, so a test that switches language does
// not leak its choice into later tests.
class LanguageGuard {
  public:
    ~LanguageGuard() { set_language("en"); }
};

} // namespace

TEST(WorkflowLogic, Pkcs12IsRecognisedByExtension) {
    // Matching ignores case and accepts both .p12 and .pfx. A name that is nothing but the
    // extension does not count, while ".hidden.pfx" does. Only the final extension of the last
    // path component counts, so "/dir.p12/cert" and "id.p12.bak" are rejected.
    const std::pair<const char*, bool> cases[] = {
        {"/home/me/id.p12", true},       {"/home/me/ID.PFX", true},
        {"id.Pfx", true},                {"a.b.p12", true},
        {"/home/me/me.crt", false},      {"/home/me/key.pem", false},
        {"/home/me/.p12", false},        {"/home/me/..p12", false},
        {"/home/me/p12", false},         {"/dir.p12/cert", false},
        {"/home/me/id.p12.bak", false},  {"/home/me/.hidden.pfx", true},
        {"", false},                     {"/home/me/id.", false}};
    // Streaming the path into the failure message names the case that failed.
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(is_pkcs12_path(path), expected) << path;
}

// The highest true flag wins: (true, true, false) gives 2 rather than 1, and no flags give 0.
TEST(WorkflowLogic, StepTakesTheLastSatisfiedTest) {
    EXPECT_EQ(compute_step(false, false, false), 0);
    EXPECT_EQ(compute_step(true, false, false), 1);
    EXPECT_EQ(compute_step(false, true, false), 2);
    EXPECT_EQ(compute_step(true, true, false), 2);
    EXPECT_EQ(compute_step(false, false, true), 3);
    EXPECT_EQ(compute_step(true, true, true), 3);
}

TEST(WorkflowLogic, GateListsMissingItemsInOrder) {
    using enum MissingItem;
    // With nothing supplied, all four items are listed in a fixed order.
    const GateResult empty = gate(false, std::nullopt, false, false);
    EXPECT_FALSE(empty.can_sign);
    EXPECT_EQ(empty.missing, (std::vector{Pdf, Certificate, PrivateKey, Position}));

    // A PKCS#12 file carries its own key, so signing is allowed without a separate key file.
    const GateResult p12 = gate(true, std::string("/c/id.P12"), false, true);
    EXPECT_TRUE(p12.can_sign);
    EXPECT_TRUE(p12.missing.empty());

    const GateResult crt = gate(true, std::string("/c/signer.crt"), false, true);
    EXPECT_FALSE(crt.can_sign);
    EXPECT_EQ(crt.missing, (std::vector{PrivateKey}));

    const GateResult crt_with_key = gate(true, std::string("/c/signer.crt"), true, true);
    EXPECT_TRUE(crt_with_key.can_sign);

    // A key alone does not stand in for the certificate.
    const GateResult key_only = gate(true, std::nullopt, true, false);
    // The key still counts, so only Certificate and Position are reported.
    EXPECT_EQ(key_only.missing, (std::vector{Certificate, Position}));
}

TEST(WorkflowLogic, StatusTextInBothLanguages) {
    // Declared first so it resets the language even if a check fails.
    LanguageGuard guard;
    set_language("en");
    const GateResult empty = gate(false, std::nullopt, false, false);
    EXPECT_EQ(gate_status_text(empty),
              "Missing: PDF, Certificate (.p12/.crt), Private key (.pem), position");
    EXPECT_EQ(gate_status_text(gate(true, std::string("a.pfx"), false, true)), "Ready to sign");
    set_language("cs");
    EXPECT_EQ(gate_status_text(empty),
              "Chybí: PDF, Certifikát (.p12/.crt), Priv. klíč (.pem), pozice");
}

TEST(WorkflowLogic, StripColonsRemovesEveryColonAndTrims) {
    EXPECT_EQ(strip_colons("Certificate (.p12/.crt):"), "Certificate (.p12/.crt)");
    // "  a:b : " loses every colon, giving "  ab  ", which is then trimmed to "ab".
    EXPECT_EQ(strip_colons("  a:b : "), "ab");
    EXPECT_EQ(strip_colons(":::"), "");
    EXPECT_EQ(strip_colons(""), "");
}
