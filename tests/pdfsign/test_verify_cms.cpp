// The verifier reads CMS as real signers write it and refuses the
// forgeries OpenSSL and pdfsig let through: one table of signatures built
// field by field (tests/support/cms_fixtures), each legitimate shape VALID,
// each forgery INVALID, each unsupported format or algorithm INDETERMINATE.
// The same files go to openssl cms, pdfsig and mutool, whose answers are
// set beside ours.
#include "cms_fixtures.h"
#include "pdf_fixtures.h"
#include "test_support.h"

#include "pdfsign/verify/cms/der.h"
#include "pdfsign/verify/cms/der_attributes.h"
#include "pdfsign/verify/cms/plain_ecdsa.h"
#include "pdfsign/verify/cms/signed_data.h"
#include "pdfsign/verify/verifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <optional>

using namespace testsupport;
namespace fs = std::filesystem;
namespace v = pdfsign::verify;

namespace {

using V = v::Verdict;
using R = v::Reason;

// Picks the key a case is signed with; Made builds one CmsSigner per value, so every case naming
// the same kind signs with the same key and chains to the same root.
enum class Signer { Rsa, EcP256, EcP384, Ed25519, Ed448 };

// What an independent tool is known to say; Unasked where it is not
// asserted (it cannot read the shape, or says different things by version).
enum class Tool { Accepts, Refuses, Unasked };

// One row of the table: the recipe changes a case makes, the PDF SubFilter it is written under,
// and what the verifier and, where asserted, openssl cms must say of it.
struct CmsCase {
    // Serves as the test name, the file name and the key into Made's maps, so it must be unique
    // and hold only letters, digits and underscores for gtest to accept it.
    const char* name;
    // When set, the table test also requires structure, digest and signature to pass and the
    // signer to be trusted; the tools test counts the row as legitimate rather than forged.
    bool legitimate;
    Signer signer;
    // Applied to a default CmsRecipe before the CMS is built; an empty lambda keeps every default,
    // as rsa_sha256 does.
    std::function<void(CmsRecipe&)> shape;
    V verdict;
    R reason;
    // Checked only for presence among the result's findings, beside whatever reason is reported.
    std::optional<R> note = std::nullopt; // a finding besides the reason
    // Passed to prepare_signature_pdf; the no_subfilter case passes an empty string.
    std::string sub_filter = "ETSI.CAdES.detached";
    // Compared with openssl's exit status only when not Unasked.
    Tool openssl = Tool::Unasked;         // openssl cms -verify -noverify over the signed bytes
};

// Digest OIDs written as the SignerInfo digestAlgorithm; cases that use them also set content_hash
// to the matching EVP digest so the computed digest agrees with the one named.
const std::string SHA256 = "2.16.840.1.101.3.4.2.1";
const std::string SHA384 = "2.16.840.1.101.3.4.2.2";
const std::string SHA512 = "2.16.840.1.101.3.4.2.3";
const std::string SHAKE256 = "2.16.840.1.101.3.4.2.12";

// Switches the recipe to ECDSA signing and names the given OID; passing another OID, as
// ecdsa_oid_names_sha384_digest_is_sha256 does, changes only the name, not how the signature is
// made.
void ecdsa(CmsRecipe& r, const std::string& oid = "1.2.840.10045.4.3.2") {
    r.sign = SignWith::Ecdsa;
    r.signature_algorithm = der_algorithm(oid);
}

// Built afresh on each call by Made, the instantiation and the tools test; the rows are matched by
// name, so each call must yield the same names.
std::vector<CmsCase> cases() {
    return {
        // Readings real signers need.
        {"rsa_sha256", true, Signer::Rsa, [](CmsRecipe&) {}, V::Valid, R::Ok, {}, "ETSI.CAdES.detached", Tool::Accepts},
        {"rsa_encryption_oid", true, Signer::Rsa,
         [](CmsRecipe& r) { r.signature_algorithm = der_algorithm("1.2.840.113549.1.1.1", true); }, V::Valid, R::Ok, {},
         "ETSI.CAdES.detached", Tool::Accepts},
        {"rsa_sha512", true, Signer::Rsa,
         [](CmsRecipe& r) {
             // Digest, content hash, signing hash and named algorithm change together here;
             // changing any one alone would make the row inconsistent.
             r.digest_algorithm = SHA512;
             r.content_hash = r.signing_hash = EVP_sha512();
             r.signature_algorithm = der_algorithm("1.2.840.113549.1.1.13", true);
         },
         V::Valid, R::Ok, {}, "ETSI.CAdES.detached", Tool::Accepts},
        {"rsa_pss", true, Signer::Rsa,
         [](CmsRecipe& r) {
             // The PSS arguments, as the rows below vary them, are the hash, the MGF1 hash, a
             // length and, in pss_trailer_2, a trailer field.
             r.sign = SignWith::Pss;
             r.signature_algorithm = der_pss_algorithm(EVP_sha256(), EVP_sha256(), 32);
         },
         V::Valid, R::Ok, {}, "ETSI.CAdES.detached", Tool::Accepts},
        {"ecdsa_p256", true, Signer::EcP256, [](CmsRecipe& r) { ecdsa(r); }, V::Valid, R::Ok, {}, "ETSI.CAdES.detached",
         Tool::Accepts},
        {"plain_ecdsa_p256", true, Signer::EcP256,
         [](CmsRecipe& r) {
             // The signature goes in as a fixed-length value rather than a DER SEQUENCE; openssl
             // is left Unasked for these rows.
             r.sign = SignWith::EcdsaPlain;
             r.signature_algorithm = der_algorithm("0.4.0.127.0.7.1.1.4.1.3");
         },
         V::Valid, R::Ok},
        {"plain_ecdsa_p384_sha384", true, Signer::EcP384,
         [](CmsRecipe& r) {
             r.digest_algorithm = SHA384;
             r.content_hash = r.signing_hash = EVP_sha384();
             r.sign = SignWith::EcdsaPlain;
             r.signature_algorithm = der_algorithm("0.4.0.127.0.7.1.1.4.1.4");
         },
         V::Valid, R::Ok},
        {"ed25519", true, Signer::Ed25519,
         [](CmsRecipe& r) {
             // Only content_hash moves to SHA-512; ed25519_with_sha256 keeps the default digest
             // with the same key and OID and must be refused as inconsistent.
             r.digest_algorithm = SHA512;
             r.content_hash = EVP_sha512();
             r.sign = SignWith::EdDsa;
             r.signature_algorithm = der_algorithm("1.3.101.112");
         },
         V::Valid, R::Ok},
        {"ed448", true, Signer::Ed448,
         [](CmsRecipe& r) {
             // SHAKE256 is the digest an Ed448 row names; the content hash follows it so the
             // message digest matches.
             r.digest_algorithm = SHAKE256;
             r.content_hash = EVP_shake256();
             r.sign = SignWith::EdDsa;
             r.signature_algorithm = der_algorithm("1.3.101.113");
         },
         V::Valid, R::Ok},
        {"ess_issuer_serial", true, Signer::Rsa, [](CmsRecipe& r) { r.ess = EssShape::V2IssuerSerial; }, V::Valid, R::Ok,
         {}, "ETSI.CAdES.detached", Tool::Accepts},
        {"ess_sha512", true, Signer::Rsa, [](CmsRecipe& r) { r.ess = EssShape::V2Sha512; }, V::Valid, R::Ok, {},
         "ETSI.CAdES.detached", Tool::Accepts},
        {"ess_v1", true, Signer::Rsa, [](CmsRecipe& r) { r.ess = EssShape::V1; }, V::Valid, R::Ok, {},
         "adbe.pkcs7.detached", Tool::Accepts},
        // Later entries bind nothing: the signer's CA listed after it, the
        // signer listed twice.
        {"ess_signer_then_ca", true, Signer::Rsa, [](CmsRecipe& r) { r.ess = EssShape::V2SignerThenOther; }, V::Valid,
         R::Ok},
        {"ess_signer_twice", true, Signer::Rsa, [](CmsRecipe& r) { r.ess = EssShape::V2SignerTwice; }, V::Valid, R::Ok},
        {"duplicate_signer_infos", true, Signer::Rsa, [](CmsRecipe& r) { r.copies = 2; }, V::Valid, R::NotPadesBaseline,
         R::NotPadesBaseline},
        {"nonstandard_subfilter", true, Signer::Rsa, [](CmsRecipe&) {}, V::Valid, R::SubFilterNonstandard,
         R::SubFilterNonstandard, "Vendor.CMS.detached"},
        {"no_signed_attributes", true, Signer::Rsa, [](CmsRecipe& r) { r.no_signed_attributes = true; }, V::Valid, R::Ok,
         {}, "adbe.pkcs7.detached", Tool::Accepts},
        {"ed25519_no_signed_attributes", true, Signer::Ed25519,
         [](CmsRecipe& r) {
             r.digest_algorithm = SHA512;
             r.sign = SignWith::EdDsa;
             r.signature_algorithm = der_algorithm("1.3.101.112");
             r.no_signed_attributes = true;
         },
         V::Valid, R::Ok, {}, "adbe.pkcs7.detached"},
        {"no_subfilter", true, Signer::Rsa, [](CmsRecipe&) {}, V::Valid, R::SubFilterNonstandard, R::SubFilterNonstandard,
         ""},

        // Forgeries.
        {"digest_algorithm_is_a_signature_oid", false, Signer::Rsa,
         [](CmsRecipe& r) { r.digest_algorithm = "1.2.840.113549.1.1.11"; }, V::Invalid, R::AlgorithmsInconsistent, {},
         "ETSI.CAdES.detached", Tool::Accepts},
        {"rsa_oid_names_sha1_digest_is_sha256", false, Signer::Rsa,
         [](CmsRecipe& r) { r.signature_algorithm = der_algorithm("1.2.840.113549.1.1.5", true); }, V::Invalid,
         R::AlgorithmsInconsistent, {}, "ETSI.CAdES.detached", Tool::Accepts},
        {"ecdsa_oid_names_sha384_digest_is_sha256", false, Signer::EcP256,
         [](CmsRecipe& r) { ecdsa(r, "1.2.840.10045.4.3.3"); }, V::Invalid, R::AlgorithmsInconsistent},
        {"pss_mgf1_with_sha1", false, Signer::Rsa,
         [](CmsRecipe& r) {
             // MGF1 is SHA-1 both in how the signature is made and in the parameters, so the
             // signature verifies; the refusal comes from the algorithm check alone, while openssl
             // accepts it.
             r.sign = SignWith::Pss;
             r.pss_mgf1 = EVP_sha1();
             r.signature_algorithm = der_pss_algorithm(EVP_sha256(), EVP_sha1(), 32);
         },
         V::Invalid, R::AlgorithmsInconsistent, {}, "ETSI.CAdES.detached", Tool::Accepts},
        {"pss_hash_sha384_digest_sha256", false, Signer::Rsa,
         [](CmsRecipe& r) {
             // The parameters name SHA-384 while the signing and content hashes keep the default,
             // so the named and used hashes disagree.
             r.sign = SignWith::Pss;
             r.signature_algorithm = der_pss_algorithm(EVP_sha384(), EVP_sha256(), 32);
         },
         V::Invalid, R::AlgorithmsInconsistent},
        {"pss_trailer_2", false, Signer::Rsa,
         [](CmsRecipe& r) {
             // Everything matches except the last argument, so only that field causes the refusal.
             r.sign = SignWith::Pss;
             r.signature_algorithm = der_pss_algorithm(EVP_sha256(), EVP_sha256(), 32, 2);
         },
         V::Invalid, R::AlgorithmsInconsistent},
        {"ed25519_with_sha256", false, Signer::Ed25519,
         [](CmsRecipe& r) {
             // Neither digest_algorithm nor content_hash is changed, unlike the ed25519 row.
             r.sign = SignWith::EdDsa;
             r.signature_algorithm = der_algorithm("1.3.101.112");
         },
         V::Invalid, R::AlgorithmsInconsistent},
        {"unsorted_signed_attributes", false, Signer::Rsa, [](CmsRecipe& r) { r.unsorted_attributes = true; }, V::Invalid,
         R::SignedAttributesNotDer, {}, "ETSI.CAdES.detached", Tool::Accepts},
        {"ess_first_entry_not_signer", false, Signer::Rsa, [](CmsRecipe& r) { r.ess = EssShape::V2OtherThenSigner; },
         V::Invalid, R::SignedAttributesInvalid},
        {"ess_wrong_issuer_serial", false, Signer::Rsa, [](CmsRecipe& r) { r.ess = EssShape::V2WrongIssuerSerial; },
         V::Invalid, R::SignedAttributesInvalid},
        {"two_different_signer_infos", false, Signer::EcP256,
         [](CmsRecipe& r) {
             // Two SignerInfos that differ cannot be read as one signature: CmsUnreadable, whereas
             // two identical copies (duplicate_signer_infos) stay Valid with NotPadesBaseline.
             ecdsa(r);
             r.copies = 2;
             r.copies_differ = true;
         },
         V::Invalid, R::CmsUnreadable},

        // adbe.pkcs7.sha1 carries the SHA-1 of the ranges: read, and weak.
        {"adbe_pkcs7_sha1", false, Signer::Rsa,
         [](CmsRecipe& r) {
             // The SHA-1 of the ranges is embedded as content; with no ESS attribute the row is
             // judged weak, not forged.
             r.embed_sha1 = true;
             r.ess = EssShape::None;
         },
         V::Indeterminate, R::WeakAlgorithm, {}, "adbe.pkcs7.sha1"},
        {"adbe_pkcs7_sha1_other_hash", false, Signer::Rsa,
         [](CmsRecipe& r) {
             // The embedded SHA-1 does not match the ranges, which turns a weak reading into a
             // digest mismatch.
             r.embed_sha1 = r.wrong_sha1 = true;
             r.ess = EssShape::None;
         },
         V::Invalid, R::DigestMismatch, {}, "adbe.pkcs7.sha1"},

        // Not supported: nothing to say either way.
        {"unknown_digest_algorithm", false, Signer::Rsa, [](CmsRecipe& r) { r.digest_algorithm = "1.3.6.1.4.1.99999.1"; },
         V::Indeterminate, R::AlgorithmUnsupported},
        {"unknown_signature_algorithm", false, Signer::Rsa,
         [](CmsRecipe& r) { r.signature_algorithm = der_algorithm("1.3.6.1.4.1.99999.2"); }, V::Indeterminate,
         R::AlgorithmUnsupported},
        {"unknown_subfilter_not_detached", false, Signer::Rsa, [](CmsRecipe& r) { r.embed_content = true; },
         V::Indeterminate, R::SubFilterUnknown, {}, "Vendor.CMS.embedded"},
    };
}

// Every case's file, made once per process, with the anchors to verify it.
struct Made {
    // Owns every file; they live until the static Made is destroyed at process exit.
    TempDir dir;
    std::map<std::string, fs::path> files;
    // The raw CMS and the exact bytes it signs, written out again for openssl cms in the tools
    // test.
    std::map<std::string, std::pair<std::string, std::string>> cms_and_content; // for openssl cms
    // Each distinct root once; these are the only anchors options() trusts.
    std::vector<fs::path> anchors;
    Made() {
        // The Ed25519 and Ed448 signers get keys written under dir; the other three come from
        // cms_signer by key type.
        std::map<Signer, CmsSigner> signers = {
            {Signer::Rsa, cms_signer(KeyType::Rsa2048)},
            {Signer::EcP256, cms_signer(KeyType::EcP256)},
            {Signer::EcP384, cms_signer(KeyType::EcP384)},
            {Signer::Ed25519, cms_signer_with_new_key("ED25519", dir.path() / "ed25519")},
            {Signer::Ed448, cms_signer_with_new_key("ED448", dir.path() / "ed448")},
        };
        // Several signers can share a root, so each root is added only if not yet present.
        for (const auto& [kind, s] : signers)
            if (std::find(anchors.begin(), anchors.end(), s.root) == anchors.end())
                anchors.push_back(s.root);
        for (const CmsCase& c : cases()) {
            // A fresh recipe per case, so one row's shape never leaks into the next.
            CmsRecipe recipe;
            c.shape(recipe);
            const PreparedPdf pdf = prepare_signature_pdf(c.sub_filter);
            // The bytes the signature covers are taken from the prepared PDF before the CMS
            // exists, then the CMS is placed into its /Contents.
            const std::string content = signed_content(pdf);
            const std::string cms = build_cms(signers.at(c.signer), recipe, content);
            files[c.name] = write_pdf(dir.path() / (std::string(c.name) + ".pdf"), with_contents(pdf, cms));
            cms_and_content[c.name] = {cms, content};
        }
    }
};

// A function-local static, so every file is built once, on first use, and shared by all tests.
const Made& made() {
    static const Made m;
    return m;
}

// No system trust and no network: a result depends only on the file and the roots built above.
v::VerifyOptions options() {
    v::VerifyOptions o;
    o.system_trust = false;
    o.offline = true;
    o.trust_files = made().anchors;
    return o;
}

// Verdict code, reason code and detail, then each finding in brackets, shown on failure through
// SCOPED_TRACE.
std::string described(const v::SignatureResult& s) {
    std::string out = std::string(v::verdict_code(s.verdict)) + " " + v::reason_code(s.reason) + ": " + s.detail;
    for (R f : s.findings)
        out += std::string(" [") + v::reason_code(f) + "]";
    return out;
}

class VerifyCms : public testing::TestWithParam<CmsCase> {};

} // namespace

TEST_P(VerifyCms, ReadsWhatSignersWriteAndRefusesForgeries) {
    const CmsCase& c = GetParam();
    const v::DocumentResult doc = v::verify_document(made().files.at(c.name), options());
    ASSERT_TRUE(doc.readable) << doc.error;
    ASSERT_EQ(doc.signatures.size(), 1u);
    const v::SignatureResult& s = doc.signatures[0];
    SCOPED_TRACE(described(s));
    // Compared as code strings so a failure prints readable names rather than enum values.
    EXPECT_EQ(v::verdict_code(s.verdict), std::string(v::verdict_code(c.verdict)));
    EXPECT_EQ(v::reason_code(s.reason), std::string(v::reason_code(c.reason)));
    if (c.note) {
        EXPECT_NE(std::find(s.findings.begin(), s.findings.end(), *c.note), s.findings.end());
    }
    // Legitimate rows must pass every check, even those whose reason is not Ok, such as
    // nonstandard_subfilter.
    if (c.legitimate) {
        EXPECT_TRUE(s.structure_ok && s.digest_ok && s.signature_ok);
        EXPECT_TRUE(s.trusted);
    }
    // A signature refused only for its encoding says that it verifies.
    if (c.reason == R::SignedAttributesNotDer) {
        EXPECT_TRUE(s.signature_ok && s.digest_ok);
        EXPECT_NE(s.detail.find("OpenSSL and pdfsig accept it"), std::string::npos);
    }
    if (c.reason == R::SubFilterUnknown) {
        // rfind at position 0 returns 0 only when detail begins with the phrase.
        EXPECT_EQ(s.detail.rfind("format not supported", 0), 0u);
    }
    if (c.reason == R::AlgorithmUnsupported) {
        EXPECT_EQ(s.detail.rfind("not supported", 0), 0u);
    }
}

// The gtest name comes from CmsCase::name, so a failing row is reported by name.
INSTANTIATE_TEST_SUITE_P(Table, VerifyCms, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<CmsCase>& p) { return std::string(p.param.name); });

// openssl cms checks what it can read of the same signatures over the same
// bytes: the legitimate shapes it speaks verify, and the forgeries marked
// so pass it, which is why the verifier checks them itself. pdfsig and
// mutool run over the files for the comparison printed at the end.
TEST(VerifyCmsTools, IndependentToolsOverTheSameFiles) {
    const Made& m = made();
    TempDir work;
    // The sql: prefix makes NSS use its SQLite database format in that directory.
    const std::string nssdb = "sql:" + (work.path() / "nss").string();
    fs::create_directories(work.path() / "nss");
    // No anchors: only pdfsig's "Signature Validation" line is read, which
    // judges the signature, not its certificate.
    ASSERT_EQ(run_command("certutil -N -d " + shell_quote(nssdb) + " --empty-password").exit_code, 0);
    struct Count {
        int legitimate = 0, forgeries = 0, accepted = 0, caught = 0;
    };
    // A std::map, so the summary prints tools in alphabetical order, not table order.
    std::map<std::string, Count> counts;
    std::cout << "case | legitimate | quillora | openssl cms | pdfsig | mutool\n";
    for (const CmsCase& c : cases()) {
        // Unsupported shapes are neither legitimate nor forged; openssl cms
        // cannot see the ranges an adbe.pkcs7.sha1 signature hashes.
        if (c.verdict == V::Indeterminate || c.sub_filter == "adbe.pkcs7.sha1")
            continue;
        // Both files are overwritten for every case; the commands read them before the next
        // iteration.
        const auto& [cms, content] = m.cms_and_content.at(c.name);
        write_file(work.path() / "sig.der", cms);
        write_file(work.path() / "content.bin", content);
        // -noverify skips the certificate check so only the signature over the content is judged;
        // -binary keeps the content bytes unchanged; exit status 0 counts as accepted.
        const bool openssl = run_command("openssl cms -verify -noverify -binary -inform DER -in " +
                                         shell_quote((work.path() / "sig.der").string()) + " -content " +
                                         shell_quote((work.path() / "content.bin").string()) + " -out /dev/null")
                                 .exit_code == 0;
        if (c.openssl != Tool::Unasked) {
            EXPECT_EQ(openssl, c.openssl == Tool::Accepts) << c.name;
        }
        const fs::path pdf = m.files.at(c.name);
        const CommandResult ps = run_command("pdfsig -nssdir " + shell_quote(nssdb) + " " + shell_quote(pdf.string()));
        const bool pdfsig = (ps.out + ps.err).find("Signature Validation: Signature is Valid.") != std::string::npos;
        // stderr is merged into out, and either message counts as valid.
        const CommandResult mu = run_command("mutool sign -v " + shell_quote(pdf.string()) + " 2>&1");
        const bool mutool = mu.out.find("The document is unchanged since signing.") != std::string::npos ||
                            mu.out.find("signature is valid") != std::string::npos;
        const v::DocumentResult doc = v::verify_document(pdf, options());
        // Anything but exactly one Valid signature counts as refused.
        const bool ours = doc.signatures.size() == 1 && doc.signatures[0].verdict == V::Valid;
        // Each tool's own words, for the comparison.
        auto line_of = [](const std::string& text, const std::string& key) {
            const std::size_t at = text.find(key);
            // With no newline after the key, find gives npos and substr stops at the end of the
            // text.
            return at == std::string::npos ? std::string("-") : text.substr(at, text.find('\n', at) - at);
        };
        std::cout << c.name << " | " << (c.legitimate ? "yes" : "forgery") << " | " << (ours ? "valid" : "refused") << " | "
                  << (openssl ? "valid" : "refused") << " | " << (pdfsig ? "valid" : "refused") << " ("
                  << line_of(ps.out + ps.err, "Signature Validation") << ") | " << (mutool ? "valid" : "refused") << " ("
                  << (mu.out.find("Digest error") != std::string::npos ? line_of(mu.out, "Digest error")
                                                                               : line_of(mu.out, "The document"))
                  << ")\n";
        // Each tool is tallied the same way: a legitimate row adds to accepted when it says valid,
        // a forgery adds to caught when it does not; a forgery openssl accepts raises forgeries
        // but not caught.
        for (const auto& [tool, says] : {std::pair{"quillora", ours}, std::pair{"openssl cms", openssl},
                                         std::pair{"pdfsig", pdfsig}, std::pair{"mutool", mutool}}) {
            Count& k = counts[tool];
            if (c.legitimate) {
                ++k.legitimate;
                k.accepted += says ? 1 : 0;
            } else {
                ++k.forgeries;
                k.caught += says ? 0 : 1;
            }
        }
    }
    // Only printed; the counts are not asserted.
    for (const auto& [tool, k] : counts)
        std::cout << tool << ": accepts " << k.accepted << " of " << k.legitimate << " legitimate, catches " << k.caught
                  << " of " << k.forgeries << " forgeries\n";
}

// The readings on their own, where a table row would hide which part failed.
TEST(VerifyCmsParts, DerReencodingSortsSetsAndKeepsDer) {
    namespace c = pdfsign::verify::cms;
    // SET OF { INTEGER 2, INTEGER 1 }: unsorted; its DER form swaps them.
    const std::string unsorted("\xa0\x06\x02\x01\x02\x02\x01\x01", 8);
    const auto t = c::read_tlv(unsorted);
    ASSERT_TRUE(t);
    const auto checked = c::check_der_attributes(*t);
    EXPECT_FALSE(checked.der);
    // Reencoding gives the bytes the signature is computed over: the SET tag 0x31 replaces the [0]
    // tag and the two INTEGERs come out in ascending order.
    ASSERT_TRUE(checked.reencoded);
    EXPECT_EQ(*checked.reencoded, std::string("\x31\x06\x02\x01\x01\x02\x01\x02", 8));
    // A long-form length where the short one fits is no DER either.
    const std::string long_length("\xa0\x81\x03\x02\x01\x01", 6);
    // Length 3 written as 0x81 0x03 instead of 0x03.
    EXPECT_FALSE(c::check_der_attributes(*c::read_tlv(long_length)).der);
    // Indefinite lengths are read (BER), and are not DER.
    const std::string indefinite("\xa0\x80\x02\x01\x01\x00\x00", 7);
    ASSERT_TRUE(c::read_tlv(indefinite));
    EXPECT_FALSE(c::check_der_attributes(*c::read_tlv(indefinite)).der);
    const std::string sorted("\xa0\x06\x02\x01\x01\x02\x01\x02", 8);
    EXPECT_TRUE(c::check_der_attributes(*c::read_tlv(sorted)).der);
    // Truncated or overlong input is no value.
    EXPECT_FALSE(c::read_tlv(std::string("\x30\x05\x02\x01", 4)));
    // Indefinite length with no end-of-contents octets is refused.
    EXPECT_FALSE(c::read_tlv(std::string("\x30\x80\x02\x01\x01", 5)));
}

TEST(VerifyCmsParts, PlainEcdsaNeedsTwiceTheOrderLength) {
    const CmsSigner p256 = cms_signer(KeyType::EcP256);
    // On P-256 the plain form must be 64 bytes; 63 is short and 96 is the size for a longer curve.
    EXPECT_TRUE(pdfsign::verify::cms::plain_ecdsa_to_der(std::string(64, '\x01'), p256.key.get()));
    EXPECT_FALSE(pdfsign::verify::cms::plain_ecdsa_to_der(std::string(63, '\x01'), p256.key.get()));
    EXPECT_FALSE(pdfsign::verify::cms::plain_ecdsa_to_der(std::string(96, '\x01'), p256.key.get()));
}

// /Contents is outside input: every cut of a real signature, and nesting
// without end, is refused without reading past it.
TEST(VerifyCmsParts, CutOrEndlesslyNestedDataIsNoSignedData) {
    namespace c = pdfsign::verify::cms;
    const CmsSigner signer = cms_signer(KeyType::Rsa2048);
    const std::string cms = build_cms(signer, CmsRecipe{}, "content");
    ASSERT_TRUE(c::read_signed_data(cms));
    // Every proper prefix is refused, down to the empty string at n = 0.
    for (std::size_t n = 0; n < cms.size(); ++n)
        EXPECT_FALSE(c::read_signed_data(cms.substr(0, n))) << n;
    std::string nested;
    // 10000 indefinite-length SEQUENCE headers with no end: the readers must return no value for
    // these 20000 bytes.
    for (int i = 0; i < 10000; ++i)
        nested += std::string("\x30\x80", 2);
    EXPECT_FALSE(c::read_tlv(nested));
    EXPECT_FALSE(c::read_signed_data(nested));
}
