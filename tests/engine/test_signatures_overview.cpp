// The window's words about the signatures a document carries, without a
// display: the card's line for each kind of finding in both languages, the
// question before signing, and trusting a signature's root over real files.
#include "signatures_overview.h"

#include "settings.h"
#include "trust_anchors.h"
#include "verify_fixtures.h"

#include "pdfsign/verify/verifier.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace quillora;
using namespace pdfsign::verify;
namespace fs = std::filesystem;

namespace {

// Builds a minimal signature result for the line tests. It has the given verdict and reason, and
// it is an approval signature unless kind says otherwise. The field name is Signature1, and the
// signer carries the given common name. p goes into docmdp_permissions; the certification case
// passes 1, which the expected text renders as no changes allowed.
SignatureResult signature(Verdict verdict, Reason reason, const std::string& name = "Jan Novák",
                          SignatureKind kind = SignatureKind::Approval, int p = 0) {
    SignatureResult s;
    s.verdict = verdict;
    s.reason = reason;
    s.kind = kind;
    s.docmdp_permissions = p;
    // Every helper signature uses the same field name, so row places in the tests always begin
    // with Signature1.
    s.field_name = "Signature1";
    CertificateInfo signer;
    signer.common_name = name;
    s.signer = signer;
    return s;
}

// Wraps the signatures in a readable document whose verdict starts at Valid and is combined with
// each signature's verdict through worse(). An empty vector leaves a Valid document with no
// signatures, which the tests use as the unsigned case.
DocumentResult document(std::vector<SignatureResult> signatures) {
    DocumentResult d;
    d.readable = true;
    d.verdict = Verdict::Valid;
    for (const auto& s : signatures)
        d.verdict = worse(d.verdict, s.verdict);
    // The signatures are moved in only after the loop has read their verdicts.
    d.signatures = std::move(signatures);
    return d;
}

// One row of the line table: a label for SCOPED_TRACE, the document, the mark expected on the
// English line, and the exact English and Czech texts.
struct LineCase {
    const char* name;
    DocumentResult doc;
    SignatureMark mark;
    const char* en;
    const char* cs;
};

} // namespace

// Each case is checked in both languages. The mark is compared only for the English line, so the
// table holds one mark per case.
TEST(SignaturesLine, SaysTheDocumentVerdictInBothLanguages) {
    const SignatureResult valid = signature(Verdict::Valid, Reason::Ok);
    const SignatureResult bad = signature(Verdict::Invalid, Reason::DigestMismatch);
    // Default-constructed with only an error set. The expected line repeats the error text
    // untranslated in both languages, after a translated lead-in.
    DocumentResult unreadable;
    unreadable.error = "not a PDF";
    // A valid signature with the qualified-signature badge. The first case expects the line to
    // begin with the qualification instead of "Signed by".
    SignatureResult qualified = valid;
    qualified.badge = pdfsign::trusted_lists::Badge::QualifiedSignature;
    // A seal badge on an indeterminate signature. Its expected line is the plain indeterminate
    // one, so the badge wording appears only for a valid signature.
    SignatureResult seal_in_doubt = signature(Verdict::Indeterminate, Reason::TimestampUntrusted);
    seal_in_doubt.badge = pdfsign::trusted_lists::Badge::QualifiedSeal;
    // Worked counts: with two signers the line names the first and adds "1 other". The Czech noun
    // follows the count: 1 podpis, 3 podpisy, 5 podpisů, and the three invalid cases pin all three
    // forms. In "three invalid" the fourth, valid signature is left out of the count, and the line
    // names no signer once something is invalid.
    const std::vector<LineCase> cases = {
        {"qualified", document({qualified, signature(Verdict::Valid, Reason::Ok, "Eva Malá")}), SignatureMark::Good,
         "Qualified electronic signature by Jan Novák and 1 other — all valid",
         "Kvalifikovaný elektronický podpis: Jan Novák a 1 další — všechny platné"},
        {"qualified only when valid", document({seal_in_doubt}), SignatureMark::Warning,
         "Signed by Jan Novák — 1 signature is INDETERMINATE: the time stamp's authority is not trusted",
         "Podepsáno: Jan Novák — 1 podpis je NEURČITÝ: autorita časového razítka není důvěryhodná"},
        {"one valid", document({valid}), SignatureMark::Good, "Signed by Jan Novák — valid",
         "Podepsáno: Jan Novák — platný"},
        {"two valid", document({valid, signature(Verdict::Valid, Reason::Ok, "Eva Malá")}), SignatureMark::Good,
         "Signed by Jan Novák and 1 other — all valid", "Podepsáno: Jan Novák a 1 další — všechny platné"},
        {"certified", document({signature(Verdict::Valid, Reason::Ok, "Jan Novák", SignatureKind::Certification, 1)}),
         SignatureMark::Good, "Certified by Jan Novák (no changes allowed) — valid",
         "Certifikováno: Jan Novák (změny nejsou povoleny) — platný"},
        {"invalid", document({bad}), SignatureMark::Bad,
         "1 signature is INVALID: the signed bytes were changed after signing",
         "1 podpis je NEPLATNÝ: podepsané bajty byly po podpisu změněny"},
        {"three invalid", document({bad, bad, bad, valid}), SignatureMark::Bad,
         "3 signatures are INVALID: the signed bytes were changed after signing",
         "3 podpisy jsou NEPLATNÉ: podepsané bajty byly po podpisu změněny"},
        {"five invalid", document({bad, bad, bad, bad, bad}), SignatureMark::Bad,
         "5 signatures are INVALID: the signed bytes were changed after signing",
         "5 podpisů je NEPLATNÝCH: podepsané bajty byly po podpisu změněny"},
        {"untrusted", document({valid, signature(Verdict::Untrusted, Reason::NoTrustAnchor, "Eva Malá")}),
         SignatureMark::Warning,
         "Signed by Jan Novák and 1 other — 1 signature is UNTRUSTED: the signature is intact, but its signer is "
         "not trusted (no trust anchor reached)",
         "Podepsáno: Jan Novák a 1 další — 1 podpis je NEDŮVĚRYHODNÝ: podpis je neporušený, ale podepisující "
         "není důvěryhodný (žádná kotva důvěry)"},
        {"indeterminate", document({signature(Verdict::Indeterminate, Reason::TimestampUntrusted)}),
         SignatureMark::Warning,
         "Signed by Jan Novák — 1 signature is INDETERMINATE: the time stamp's authority is not trusted",
         "Podepsáno: Jan Novák — 1 podpis je NEURČITÝ: autorita časového razítka není důvěryhodná"},
        {"chain", document({signature(Verdict::Invalid, Reason::ChainInvalid)}), SignatureMark::Bad,
         "1 signature is INVALID: the signer's certificate chain is broken",
         "1 podpis je NEPLATNÝ: řetězec certifikátů podepisujícího je porušen"},
        {"unreadable", unreadable, SignatureMark::Bad, "The signatures cannot be checked: not a PDF",
         "Podpisy nelze ověřit: not a PDF"},
    };
    // SCOPED_TRACE labels every failure inside this iteration with the case name.
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SignaturesLine en = signatures_line(c.doc, "en");
        const SignaturesLine cs = signatures_line(c.doc, "cs");
        // Every case is shown, the unreadable document included. Only a document with no
        // signatures hides the line.
        EXPECT_TRUE(en.shown);
        EXPECT_EQ(en.mark, c.mark);
        EXPECT_EQ(en.text, c.en);
        EXPECT_EQ(cs.text, c.cs);
    }
    // With no signatures the line is not shown and its text is empty, in either language.
    EXPECT_FALSE(signatures_line(document({}), "en").shown);
    EXPECT_TRUE(signatures_line(document({}), "cs").text.empty());
}

// The question is asked only over an Invalid signature. An Untrusted one, although it gets a
// warning mark, asks nothing, and neither does an unsigned document.
TEST(SignaturesLine, QuestionBeforeSigningOnlyOverAnInvalidSignature) {
    EXPECT_FALSE(invalid_signature_question(document({}), "en"));
    EXPECT_FALSE(invalid_signature_question(
        document({signature(Verdict::Untrusted, Reason::NoTrustAnchor)}), "en"));
    const auto question =
        invalid_signature_question(document({signature(Verdict::Invalid, Reason::DigestMismatch)}), "cs");
    ASSERT_TRUE(question);
    // The question embeds the same words as the card's line for the invalid signature, then the
    // closing ask.
    EXPECT_NE(question->find("1 podpis je NEPLATNÝ: podepsané bajty byly po podpisu změněny"), std::string::npos);
    EXPECT_NE(question->find("Přesto podepsat?"), std::string::npos);
}

// A refusal is given only for a certification signature with permissions 1 that is not marked
// removed. Permissions 2, an approval signature, a removed certification and an unsigned document
// all give none.
TEST(SignaturesLine, RefusalOnlyForACertificationPermittingNoChanges) {
    const auto certified = [](int p) {
        return signature(Verdict::Valid, Reason::Ok, "Jan Novák", SignatureKind::Certification, p);
    };
    EXPECT_FALSE(certified_refusal(document({}), "en"));
    EXPECT_FALSE(certified_refusal(document({certified(2)}), "en"));
    EXPECT_FALSE(certified_refusal(document({signature(Verdict::Valid, Reason::Ok)}), "en"));
    // Marked removed, the certification no longer blocks signing, although its permissions are
    // still 1.
    SignatureResult stripped = certified(1);
    stripped.removed = true;
    EXPECT_FALSE(certified_refusal(document({stripped}), "en"));

    const auto en = certified_refusal(document({certified(1)}), "en");
    ASSERT_TRUE(en);
    // rfind at position 0 tests for a prefix. The refusal must start with the card's line and a
    // blank line before its explanation.
    EXPECT_EQ(en->rfind(signatures_line(document({certified(1)}), "en").text + "\n\n", 0), 0u) << *en;
    EXPECT_NE(en->find("permits no changes"), std::string::npos) << *en;
    const auto cs = certified_refusal(document({certified(1)}), "cs");
    ASSERT_TRUE(cs);
    EXPECT_NE(cs->find("nedovoluje žádné změny"), std::string::npos) << *cs;
}

// A lone valid signature gives just the word for valid. A valid signature with an untrusted one at
// a later revision gives a short note that the new certificate's issuer is not trusted. Any other
// mix must equal the card's line exactly.
TEST(SignaturesLine, AfterSigningSaysHowTheNewDocumentVerifies) {
    // Returns a copy of the signature placed at the given revision, so one result can stand at
    // different points of the history.
    auto at = [](SignatureResult s, int revision) {
        s.revision = revision;
        return s;
    };
    const SignatureResult valid = signature(Verdict::Valid, Reason::Ok);
    const SignatureResult untrusted = signature(Verdict::Untrusted, Reason::NoTrustAnchor);
    EXPECT_EQ(after_signing_verdict(document({at(valid, 2)}), "en"), "valid");
    EXPECT_EQ(after_signing_verdict(document({at(valid, 2)}), "cs"), "platný");
    EXPECT_EQ(after_signing_verdict(document({at(valid, 2), at(untrusted, 3)}), "en"),
              "valid, not trusted: your certificate's issuer is not among the trusted");
    // Anything more than our own untrusted signer: the card's line.
    const DocumentResult earlier_untrusted = document({at(untrusted, 2), at(valid, 3)});
    EXPECT_EQ(after_signing_verdict(earlier_untrusted, "en"), signatures_line(earlier_untrusted, "en").text);
    const DocumentResult broken = document({at(signature(Verdict::Invalid, Reason::DigestMismatch), 2),
                                            at(untrusted, 3)});
    EXPECT_EQ(after_signing_verdict(broken, "cs"), signatures_line(broken, "cs").text);
}

// Builds one row field by field, then changes the time source, visibility, changes and trust, and
// checks how each field reads in English and Czech.
TEST(SignaturesLine, RowsSayWhichTimeAndWhere) {
    SignatureResult s = signature(Verdict::Valid, Reason::Ok);
    s.visible = true;
    // Pages are counted from zero: page 0 shows as "page 1".
    s.page = 0;
    s.claimed_time = 1767268800; // 2026-01-01 12:00:00 UTC
    s.level = PadesLevel::BB;
    SignatureRow row = signature_row(s, "en");
    EXPECT_EQ(row.verdict, "VALID");
    EXPECT_EQ(row.signer, "Jan Novák");
    EXPECT_EQ(row.time, "2026-01-01 12:00:00 UTC (claimed by the signer)");
    EXPECT_EQ(row.changes, "nothing");
    EXPECT_EQ(row.level, "B-B");
    EXPECT_EQ(row.place, "Signature1, page 1");
    // With the reference time taken from the time stamp, the row shows the stamp's time and labels
    // it as a time stamp. The stamp is 60 seconds after the claimed time.
    s.reference_time_from_timestamp = true;
    s.timestamp.present = true;
    s.timestamp.time = 1767268860;
    // Invisible now: the place gives the field name and the word for invisible instead of a page.
    // Maintenance changes read as only validation data.
    s.visible = false;
    s.changes.level = ChangeLevel::Maintenance;
    row = signature_row(s, "cs");
    EXPECT_EQ(row.verdict, "PLATNÝ");
    EXPECT_EQ(row.time, "2026-01-01 12:01:00 UTC (časové razítko)");
    EXPECT_EQ(row.changes, "jen ověřovací data");
    EXPECT_EQ(row.place, "Signature1, neviditelný");
    // Trust reads as the anchor source in the row's language, followed by the trusted-list entry
    // in parentheses. The badge and a qualified stamp join into one qualification text.
    s.trusted = true;
    s.anchor_source = "EU trusted list";
    s.trusted_list = "CZ, Test CA";
    s.badge = pdfsign::trusted_lists::Badge::QualifiedSignature;
    s.timestamp.qualified = true;
    row = signature_row(s, "cs");
    EXPECT_EQ(row.trust, "důvěryhodný seznam EU (CZ, Test CA)");
    EXPECT_EQ(row.qualification, "Kvalifikovaný elektronický podpis, kvalifikované časové razítko");
    EXPECT_EQ(signature_row(s, "en").qualification, "Qualified electronic signature, qualified time stamp");
    // fingerprint_text puts a colon between each pair of hex digits: AB01CD becomes AB:01:CD.
    EXPECT_EQ(fingerprint_text("AB01CD"), "AB:01:CD");
}

// Real files: our own output is UNTRUSTED until its root is trusted, which
// writes the root as a PEM file and only its path into the settings; a
// flipped byte is INVALID with its reason.
class SignaturesOverviewFiles : public ::testing::Test {
  protected:
    // Points HOME at a temporary folder, so settings and trusted certificates written by these
    // tests land there. The old value is kept for TearDown.
    void SetUp() override {
        if (const char* old = std::getenv("HOME"))
            old_home_ = old;
        setenv("HOME", home_.path().c_str(), 1);
    }
    void TearDown() override { setenv("HOME", old_home_.c_str(), 1); }
    // HOME for the test, holding the settings and the trusted-certificates folder.
    testsupport::TempDir home_;
    // Folder where the verify fixtures are written.
    testsupport::TempDir files_;
    std::string old_home_;
};

// Walks one fixture from Untrusted to Valid by trusting its root, then checks that a flipped byte
// is still reported Invalid.
TEST_F(SignaturesOverviewFiles, TrustingTheRootTurnsUntrustedIntoValid) {
    testsupport::VerifyFixtureOptions options;
    // Only the plain fixtures are needed: time stamps, long-term data, other signers and token
    // signing are all off.
    options.time_stamp = options.long_term = options.other_signers = options.token = false;
    const auto fixtures = testsupport::make_verify_fixtures(files_.path(), options);

    // System trust is off, so the verdict depends only on the trust files named in the settings,
    // and with none yet the signature is Untrusted.
    VerifyOptions verify = window_verify_options();
    verify.system_trust = false;
    const DocumentResult before = verify_document(fixtures.at("bb"), verify);
    ASSERT_EQ(before.verdict, Verdict::Untrusted);
    EXPECT_EQ(signatures_line(before, "en").mark, SignatureMark::Warning);
    // certificate_to_trust offers the root for an untrusted signature. After trusting it, the same
    // call gives null.
    const CertificateInfo* root = certificate_to_trust(before.signatures.at(0));
    ASSERT_NE(root, nullptr);
    // The question shows the root's SHA-256 fingerprint in its colon form.
    EXPECT_NE(trust_question(*root, "en").find(fingerprint_text(root->sha256)), std::string::npos);

    // Writes the root as a file in the trusted-certificates folder, and records only its path in
    // the settings.
    const fs::path saved = trust_certificate(*root);
    EXPECT_EQ(saved.parent_path(), trusted_certificates_folder());
    EXPECT_EQ(configured_trust_anchors(), std::vector<fs::path>{saved});
    // Trusting it twice adds nothing.
    (void)trust_certificate(*root);
    const Settings settings = load_settings();
    ASSERT_TRUE(settings.contains(TRUST_ANCHORS_SETTING));
    EXPECT_EQ(settings[TRUST_ANCHORS_SETTING], Settings::array({saved.string()}));

    // The options are read again so trust_files picks up the saved path. Options built before
    // trusting would not have it.
    verify = window_verify_options();
    verify.system_trust = false;
    ASSERT_EQ(verify.trust_files, std::vector<fs::path>{saved});
    const DocumentResult after = verify_document(fixtures.at("bb"), verify);
    EXPECT_EQ(after.verdict, Verdict::Valid);
    EXPECT_EQ(signatures_line(after, "en").mark, SignatureMark::Good);
    EXPECT_EQ(certificate_to_trust(after.signatures.at(0)), nullptr);

    // The flipped fixture is verified with the same options, so the Invalid verdict comes from the
    // changed bytes and not from trust.
    const DocumentResult flipped = verify_document(fixtures.at("flipped"), verify);
    const SignaturesLine line = signatures_line(flipped, "en");
    EXPECT_EQ(line.mark, SignatureMark::Bad);
    EXPECT_EQ(line.text, "1 signature is INVALID: the signed bytes were changed after signing");
    // Details number signatures from 1, while the index passed in counts from 0.
    EXPECT_NE(signature_details_text(flipped, 0, "en").find("Signature 1: INVALID"), std::string::npos);
}

// Revocation is checked online by default. Saving false under the setting makes
// window_verify_options come back offline.
TEST_F(SignaturesOverviewFiles, RevocationOnlineUnlessTheSettingSaysNo) {
    EXPECT_FALSE(window_verify_options().offline);
    Settings changes = Settings::object();
    changes[CHECK_REVOCATION_ONLINE_SETTING] = false;
    save_settings(changes);
    EXPECT_TRUE(window_verify_options().offline);
}
