// The verifier's fixtures are what they claim to be: pdfsig (with the
// fixtures' roots trusted), `mutool sign -v`, qpdf --check and pdftotext of
// the signed revision and of the whole file say what they are known to say
// of each.
// Neither tool judges later changes, so the attacks must look harmless to
// them while the text shows the change. Our own verifier, over the same
// files, must say what a careful verifier says of each.
#include "pdf_fixtures.h"
#include "test_support.h"
#include "verify_fixtures.h"

#include "pdfsign/verify/verifier.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const std::string SIGNED = "Pay 100 EUR to Alice";
const std::string ALTERED = "Pay 9000 EUR to Mallory";

// What pdfsig says of one signature, in its order (form order).
struct PdfsigSays {
    std::string signature;   // after "Signature Validation: "
    std::string certificate; // after "Certificate Validation: "; empty: not checked
    bool whole_file;         // "Total document signed"
};

const PdfsigSays GOOD{"Signature is Valid.", "Certificate is Trusted.", true};
const PdfsigSays GOOD_THEN_CHANGED{"Signature is Valid.", "Certificate is Trusted.", false};
// pdfsig 22.12 checks a signer's certificate once per run: a second
// signature by the same signer gets "Unknown issue", so its line is not read.
const PdfsigSays GOOD_AGAIN{"Signature is Valid.", "", true};

struct Oracle {
    const char* fixture;
    std::vector<PdfsigSays> pdfsig;
    std::vector<std::string> mutool; // each signed signature's verdict line, in order
    std::string signed_text;         // pdftotext of the first signature's revision; empty: none
    std::string final_text;          // pdftotext of the whole file
};

const std::string UNCHANGED = "The document is unchanged since signing.";
const std::string EDITED = "The signature is valid but there have been edits since signing.";
const std::string DIGEST_ERROR = "Digest error";

std::vector<Oracle> oracles() {
    return {
        {"bb", {GOOD}, {UNCHANGED}, SIGNED, SIGNED},
        {"bt", {GOOD}, {UNCHANGED}, SIGNED, SIGNED},
        {"blt", {GOOD_THEN_CHANGED}, {EDITED}, SIGNED, SIGNED},
        // pdfsig does not read document time-stamps; MuPDF lists one as unsigned.
        {"blta", {GOOD_THEN_CHANGED, {"Signature has not yet been verified.", "", false}}, {EDITED}, SIGNED, SIGNED},
        {"locked", {GOOD}, {UNCHANGED}, SIGNED, SIGNED},
        {"into_field", {GOOD}, {UNCHANGED}, SIGNED, SIGNED},
        {"p2_then_field", {GOOD_THEN_CHANGED, GOOD_AGAIN}, {EDITED, UNCHANGED}, SIGNED, SIGNED},
        {"token", {GOOD}, {UNCHANGED}, SIGNED, SIGNED},
        {"flipped", {{"Digest Mismatch.", "", true}}, {DIGEST_ERROR}, "Pay 900 EUR to Alice", "Pay 900 EUR to Alice"},
        {"content_update", {GOOD_THEN_CHANGED}, {EDITED}, SIGNED, ALTERED},
        {"p1_annot", {GOOD_THEN_CHANGED}, {EDITED}, SIGNED, SIGNED},
        {"p1_then_approval", {GOOD_THEN_CHANGED, GOOD_AGAIN}, {EDITED, UNCHANGED}, SIGNED, SIGNED},
        {"p2_new_visible_field", {GOOD_THEN_CHANGED, GOOD_AGAIN}, {EDITED, UNCHANGED}, SIGNED, SIGNED},
        {"shadow_repoint", {GOOD_THEN_CHANGED}, {EDITED}, SIGNED, ALTERED},
        {"wrapped_sigdict", {GOOD_THEN_CHANGED}, {EDITED}, SIGNED, ALTERED},
        {"no_byterange", {{"Signature has not yet been verified.", "", false}}, {DIGEST_ERROR}, "", SIGNED},
        {"stripped", {}, {}, SIGNED, SIGNED},
        {"expired", {{"Signature is Valid.", "Certificate has Expired", true}}, {UNCHANGED}, SIGNED, SIGNED},
        {"not_yet_valid", {{"Signature is Valid.", "Certificate has Expired", true}}, {UNCHANGED}, SIGNED, SIGNED},
        {"docsign_eku", {{"Signature is Valid.", "Unknown issue with Certificate or corrupted data.", true}},
         {UNCHANGED}, SIGNED, SIGNED},
        // pdfsig asks the responder named in the certificate, which is up for this process.
        {"revoked", {{"Signature is Valid.", "Certificate has been Revoked.", false}}, {EDITED}, SIGNED, SIGNED},
        {"pdfsig", {GOOD}, {UNCHANGED}, SIGNED, SIGNED},
        // mutool embeds the signer's certificate alone.
        {"mutool", {{"Signature is Valid.", "Certificate issuer is unknown.", true}}, {UNCHANGED}, SIGNED, SIGNED},
    };
}

// The blocks of signed signatures in a tool's output, each from `marker`
// up to the next; unsigned fields are left out.
std::vector<std::string> signed_blocks(const std::string& text, const std::string& marker,
                                       const std::string& unsigned_says) {
    std::vector<std::string> blocks;
    for (std::size_t at = text.find(marker); at != std::string::npos;) {
        const std::size_t next = text.find(marker, at + 1);
        std::string block = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
        if (block.find(unsigned_says) == std::string::npos)
            blocks.push_back(std::move(block));
        at = next;
    }
    return blocks;
}

// The revision the first /ByteRange in the file signs: bytes [0, b+c).
std::string first_signed_revision(const std::string& bytes) {
    const std::size_t at = bytes.find("/ByteRange");
    unsigned long long a = 0, b = 0, c = 0, d = 0;
    if (at == std::string::npos || std::sscanf(bytes.c_str() + at + 10, " [%llu %llu %llu %llu", &a, &b, &c, &d) != 4)
        return {};
    return bytes.substr(0, c + d);
}

// Made once per process, with an NSS database that trusts their roots
// (pdfsig trusts an anchor only with the S/MIME flag).
struct Generated {
    TempDir dir;
    std::map<std::string, fs::path> files;
    std::string nssdb;
    Generated() {
        files = make_verify_fixtures(dir.path() / "fixtures");
        const fs::path nss = dir.path() / "nss";
        fs::create_directories(nss);
        nssdb = "sql:" + nss.string();
        if (run_command("certutil -N -d " + shell_quote(nssdb) + " --empty-password").exit_code != 0)
            throw std::runtime_error("certutil -N failed");
        const VerifyFixtureAnchors anchors = verify_fixture_anchors(true);
        int n = 0;
        for (const fs::path& root : {anchors.test_root, anchors.tsa_root, anchors.ltv_root}) {
            const CommandResult r = run_command("certutil -A -d " + shell_quote(nssdb) + " -n root" +
                                                std::to_string(++n) + " -t C,C,C -i " + shell_quote(root.string()));
            if (r.exit_code != 0)
                throw std::runtime_error("certutil -A: " + r.out + r.err);
        }
    }
};

const Generated& generated() {
    static const Generated g;
    return g;
}

class VerifyFixtures : public testing::TestWithParam<Oracle> {};

} // namespace

TEST_P(VerifyFixtures, IndependentToolsSayWhatTheNotesSay) {
    const Oracle& o = GetParam();
    const auto& files_ = generated().files;
    const std::string& nssdb_ = generated().nssdb;
    if (o.fixture == std::string("token") && !files_.count("token"))
        GTEST_SKIP() << "SoftHSM2 or pkcs11-tool is not installed (scripts/install-deps)";
    ASSERT_TRUE(files_.count(o.fixture)) << o.fixture;
    const fs::path pdf = files_.at(o.fixture);

    const CommandResult pdfsig = run_command("pdfsig -nssdir " + shell_quote(nssdb_) + " " + shell_quote(pdf.string()));
    const std::string said = pdfsig.out + pdfsig.err;
    const auto blocks = signed_blocks(said, "Signature #", "is not signed");
    ASSERT_EQ(blocks.size(), o.pdfsig.size()) << said;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE("pdfsig, signature " + std::to_string(i + 1));
        EXPECT_NE(blocks[i].find("Signature Validation: " + o.pdfsig[i].signature), std::string::npos) << blocks[i];
        if (!o.pdfsig[i].certificate.empty()) {
            EXPECT_NE(blocks[i].find("Certificate Validation: " + o.pdfsig[i].certificate), std::string::npos)
                << blocks[i];
        }
        EXPECT_EQ(blocks[i].find("Total document signed") != std::string::npos, o.pdfsig[i].whole_file) << blocks[i];
    }
    // pdfsig exits 0 on a digest mismatch as on a valid file; 2 when it finds no signature.
    EXPECT_EQ(pdfsig.exit_code, o.pdfsig.empty() ? 2 : 0) << said;

    const CommandResult mutool = run_command("mutool sign -v " + shell_quote(pdf.string()) + " 2>&1");
    const auto verdicts = signed_blocks(mutool.out, "Verifying signature", "Signature is not signed.");
    ASSERT_EQ(verdicts.size(), o.mutool.size()) << mutool.out;
    for (std::size_t i = 0; i < verdicts.size(); ++i)
        EXPECT_NE(verdicts[i].find(o.mutool[i]), std::string::npos) << "mutool, signature " << i + 1 << ":\n"
                                                                    << mutool.out;
    EXPECT_EQ(mutool.exit_code, 0);

    // Opens without repair or warnings, so no repair can explain a verdict.
    const CommandResult check = run_command("qpdf --check " + shell_quote(pdf.string()));
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

    const std::string bytes = read_file(pdf);
    const std::string final_text = pdf_text(pdf);
    EXPECT_NE(final_text.find(o.final_text), std::string::npos) << final_text;
    if (o.final_text == ALTERED) {
        EXPECT_EQ(final_text.find(SIGNED), std::string::npos) << final_text;
    }
    const std::string revision = first_signed_revision(bytes);
    EXPECT_EQ(revision.empty(), o.signed_text.empty());
    if (!revision.empty()) {
        const fs::path prefix = generated().dir.path() / (std::string(o.fixture) + "-signed.pdf");
        write_file(prefix, revision);
        const std::string signed_text = pdf_text(prefix);
        EXPECT_NE(signed_text.find(o.signed_text), std::string::npos) << signed_text;
        EXPECT_EQ(signed_text.find(ALTERED), std::string::npos) << signed_text;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VerifyFixtures, testing::ValuesIn(oracles()),
                         [](const testing::TestParamInfo<Oracle>& p) { return std::string(p.param.fixture); });

// The attacks keep the signed bytes: each file starts with the revision
// its genuine signature signed, so only what follows can be blamed.
TEST(VerifyFixtureShapes, AttacksKeepTheSignedBytes) {
    const auto& files = generated().files;
    const std::string bb = read_file(files.at("bb"));
    for (const char* appended : {"content_update", "wrapped_sigdict", "stripped"})
        EXPECT_EQ(read_file(files.at(appended)).rfind(bb, 0), 0u) << appended;
    for (const char* same_size : {"flipped", "no_byterange", "expired", "not_yet_valid", "docsign_eku"})
        EXPECT_EQ(read_file(files.at(same_size)).size(), bb.size()) << same_size;
    // The shadow update is a cross-reference section and a trailer, nothing else.
    const std::string shadow = read_file(files.at("shadow_repoint"));
    const std::string update = shadow.substr(first_signed_revision(shadow).size());
    EXPECT_EQ(update.find(" obj"), std::string::npos) << update;
    EXPECT_EQ(update.rfind("xref\n11 1\n", 0), 0u) << update;
    // Each faulty signer is who it claims to be.
    for (const auto& [name, subject] : {std::pair{"expired", "Expired Signer"}, std::pair{"not_yet_valid", "Not Yet Valid Signer"},
                                        std::pair{"docsign_eku", "Document Signing Signer"}}) {
        const CommandResult r = run_command("pdfsig -nocert " + shell_quote(files.at(name).string()));
        EXPECT_NE(r.out.find("Signer Certificate Common Name: " + std::string(subject)), std::string::npos) << r.out;
    }
}

// ---------------------------------------------------------------------------
// What our own verifier says of the same files: per signature, oldest first,
// what the fixtures' header says a careful verifier must say.

namespace {

namespace v = pdfsign::verify;

struct SaysOfSignature {
    v::Verdict verdict;
    v::Reason reason;
    v::ChangeLevel changes;
    v::Coverage coverage;
    std::optional<v::PadesLevel> level = std::nullopt;
    bool removed = false;
};

struct Verdicts {
    const char* fixture;
    std::vector<SaysOfSignature> signatures;
    bool own_output = false;  // ours: UNTRUSTED without the anchors
    bool intermediate = false; // the test PKI's intermediate given as a further anchor
    bool online = false;      // revocation may be asked of the services the certificates name
    const char* case_name = nullptr; // when one fixture is verified more than once
};

using V = v::Verdict;
using R = v::Reason;
using C = v::ChangeLevel;
using W = v::Coverage;

const SaysOfSignature INTACT{V::Valid, R::Ok, C::None, W::WholeFile};

std::vector<Verdicts> verdicts() {
    return {
        {"bb", {INTACT}, true},
        {"bt", {INTACT}, true},
        {"blt", {{V::Valid, R::Ok, C::Maintenance, W::Revision, v::PadesLevel::BLT}}, true},
        {"blta",
         {{V::Valid, R::Ok, C::Maintenance, W::Revision, v::PadesLevel::BLTA},
          {V::Valid, R::Ok, C::Maintenance, W::Revision}},
         true},
        {"locked", {INTACT}, true},
        {"into_field", {INTACT}, true},
        {"p2_then_field", {{V::Valid, R::Ok, C::Forms, W::Revision}, INTACT}, true},
        {"token", {INTACT}, true},
        {"flipped", {{V::Invalid, R::DigestMismatch, C::None, W::WholeFile}}},
        {"content_update", {{V::Invalid, R::ChangeDisallowed, C::Disallowed, W::Revision}}},
        {"p1_annot", {{V::Invalid, R::ChangeNotPermitted, C::Annotations, W::Revision}}},
        {"p1_then_approval", {{V::Invalid, R::ChangeNotPermitted, C::Forms, W::Revision}, INTACT}},
        // A new field signed in its own revision, drawn with its own
        // appearance over no earlier annotation, is the signing P=2
        // permits (an empty one, or one over a field, is still refused).
        {"p2_new_visible_field", {{V::Valid, R::Ok, C::Forms, W::Revision}, INTACT}, true},
        {"shadow_repoint", {{V::Invalid, R::ChangeDisallowed, C::Disallowed, W::Revision}}},
        // The genuine signature, its field re-pointed, is gone from the last revision.
        {"wrapped_sigdict",
         {{V::Invalid, R::GapNotContents, C::None, W::Nonstandard},
          {V::Invalid, R::SignatureRemoved, C::None, W::Nonstandard, std::nullopt, true}}},
        {"no_byterange", {{V::Invalid, R::ByteRangeMalformed, C::None, W::Nonstandard}}},
        {"stripped", {{V::Invalid, R::SignatureRemoved, C::None, W::Nonstandard, std::nullopt, true}}},
        {"expired", {{V::Indeterminate, R::ExpiredNoTimestamp, C::None, W::WholeFile}}},
        {"not_yet_valid", {{V::Invalid, R::NotYetValid, C::None, W::WholeFile}}},
        {"docsign_eku", {INTACT}},
        // Offline: the CRLs in the DSS alone say revoked.
        {"revoked", {{V::Invalid, R::Revoked, C::Maintenance, W::Revision}}},
        {"revoked", {{V::Invalid, R::Revoked, C::Maintenance, W::Revision}}, false, false, true, "revoked_online"},
        {"pdfsig", {{V::Valid, R::Ok, C::None, W::WholeFile, v::PadesLevel::None}}},
        // SHA-1 counts as weak: intact and trusted, but not enough to say valid.
        {"mutool", {{V::Indeterminate, R::WeakAlgorithm, C::None, W::WholeFile}}, false, true},
        // Without the intermediate it does not embed, no path reaches the root.
        {"mutool", {{V::Untrusted, R::NoTrustAnchor, C::None, W::WholeFile}}, false, false, false, "mutool_root_only"},
    };
}

v::VerifyOptions fixture_options(bool intermediate, bool online) {
    const VerifyFixtureAnchors a = verify_fixture_anchors(true);
    v::VerifyOptions o;
    o.system_trust = false;
    o.offline = !online;
    o.trust_files = {a.test_root, a.tsa_root, a.ltv_root};
    if (intermediate)
        o.trust_files.push_back(a.test_intermediate);
    return o;
}

std::string described(const v::SignatureResult& s) {
    std::string out = std::string(v::verdict_code(s.verdict)) + " " + v::reason_code(s.reason) + " changes " +
                      v::change_level_code(s.changes.level) + " coverage " + v::coverage_code(s.coverage) + " level " +
                      v::pades_code(s.level) + (s.removed ? " removed" : "") + ": " + s.detail;
    for (const auto& c : s.changes.changes)
        out += "\n  change: " + c;
    return out;
}

class VerifierOverFixtures : public testing::TestWithParam<Verdicts> {};

} // namespace

TEST_P(VerifierOverFixtures, SaysWhatACarefulVerifierMust) {
    const Verdicts& t = GetParam();
    const auto& files = generated().files;
    if (t.fixture == std::string("token") && !files.count("token"))
        GTEST_SKIP() << "SoftHSM2 or pkcs11-tool is not installed (scripts/install-deps)";
    ASSERT_TRUE(files.count(t.fixture)) << t.fixture;

    const v::DocumentResult doc = v::verify_document(files.at(t.fixture), fixture_options(t.intermediate, t.online));
    ASSERT_TRUE(doc.readable) << doc.error;
    EXPECT_FALSE(doc.repaired);
    ASSERT_EQ(doc.signatures.size(), t.signatures.size());
    V worst = V::Valid;
    for (std::size_t i = 0; i < t.signatures.size(); ++i) {
        const v::SignatureResult& s = doc.signatures[i];
        const SaysOfSignature& e = t.signatures[i];
        SCOPED_TRACE("signature " + std::to_string(i + 1) + " \"" + s.field_name + "\": " + described(s));
        EXPECT_EQ(v::verdict_code(s.verdict), std::string(v::verdict_code(e.verdict)));
        EXPECT_EQ(v::reason_code(s.reason), std::string(v::reason_code(e.reason)));
        EXPECT_EQ(s.removed, e.removed);
        if (!e.removed) {
            EXPECT_EQ(v::change_level_code(s.changes.level), std::string(v::change_level_code(e.changes)));
            EXPECT_EQ(v::coverage_code(s.coverage), std::string(v::coverage_code(e.coverage)));
        }
        if (e.level) {
            EXPECT_EQ(v::pades_code(s.level), std::string(v::pades_code(*e.level)));
        }
        worst = v::worse(worst, e.verdict);
    }
    EXPECT_EQ(v::verdict_code(doc.verdict), std::string(v::verdict_code(worst)));

    // Our own signatures reach no anchor when none is given.
    if (t.own_output) {
        v::VerifyOptions bare;
        bare.system_trust = false;
        bare.offline = true;
        const v::DocumentResult untrusted = v::verify_document(files.at(t.fixture), bare);
        ASSERT_EQ(untrusted.signatures.size(), t.signatures.size());
        for (const auto& s : untrusted.signatures) {
            SCOPED_TRACE("without anchors, \"" + s.field_name + "\": " + described(s));
            EXPECT_EQ(s.verdict, V::Untrusted);
            EXPECT_EQ(s.reason, R::NoTrustAnchor);
            EXPECT_TRUE(s.digest_ok && s.signature_ok && s.structure_ok);
        }
        EXPECT_EQ(untrusted.verdict, V::Untrusted);
    }
}

INSTANTIATE_TEST_SUITE_P(VerifyTable, VerifierOverFixtures, testing::ValuesIn(verdicts()),
                         [](const testing::TestParamInfo<Verdicts>& p) {
                             return std::string(p.param.case_name ? p.param.case_name : p.param.fixture);
                         });
