// CMS signatures over a precomputed digest, checked by `openssl cms -verify`
// and by parsing the DER.
#include "pdfsign/crypto/cms.h"

#include "test_support.h"
#include "tsa_fixture.h"

#include <gtest/gtest.h>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/proverr.h>
#include <openssl/ess.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/rand.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using testsupport::KeyType;
using testsupport::run_command;
using testsupport::shell_quote;

// Fills a zero-initialised 32-byte digest with the SHA-256 of the bytes; the length output is not
// needed because the array size is fixed.
pdfsign::Sha256Digest sha256(const std::string& bytes) {
    pdfsign::Sha256Digest d{};
    EVP_Digest(bytes.data(), bytes.size(), d.data(), nullptr, EVP_sha256(), nullptr);
    return d;
}

// Bytes that a text-mode (non-binary) signer would alter: CRLF, lone LF, NUL.
std::string sample_data() {
    // The header mixes CRLF and a lone LF so that any line-ending conversion changes the signed
    // bytes.
    std::string data = "%PDF-1.7\r\nline one\nline two\r\n";
    // The length 11 is given explicitly because the literal starts with a NUL, and the
    // pointer-only constructor would stop there and add nothing.
    data += std::string("\0\x01\xff binary", 11);
    // 4096 random bytes make each run's content and digest different. Example: the text is 10 + 9
    // + 10 + 11 = 40 bytes, so sample_data returns 4136 bytes.
    std::string noise(4096, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(noise.data()), static_cast<int>(noise.size()));
    return data + noise;
}

std::string as_string(const std::vector<unsigned char>& v) { return std::string(v.begin(), v.end()); }

// d2i advances p past the bytes it consumed, so p ending exactly at the end of the vector shows
// the DER held one CMS and nothing after it. Returns null on a parse failure, which callers check
// with ASSERT_TRUE.
pdfsign::CmsPtr parse(const std::vector<unsigned char>& der) {
    const unsigned char* p = der.data();
    pdfsign::CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    EXPECT_EQ(p, der.data() + der.size()) << "trailing bytes after the CMS";
    return cms;
}

// Uses EXPECT rather than ASSERT so it can return a value; on an empty stack the value at index 0
// is null, which callers then reject with ASSERT_NE.
CMS_SignerInfo* only_signer(CMS_ContentInfo* cms) {
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
    EXPECT_EQ(sk_CMS_SignerInfo_num(infos), 1);
    return sk_CMS_SignerInfo_value(infos, 0);
}

// Result of the command-line verifier: exit code 0 means verification succeeded, and err keeps its
// stderr for the failure message.
struct Verified {
    int exit_code;
    std::string err;
};

// The strict oracle: detached content given as binary, chain to our test root.
Verified openssl_cms_verify(const testsupport::TempDir& dir, const std::vector<unsigned char>& sig,
                            const std::string& content, const std::filesystem::path& root) {
    // Both files are overwritten on each call, so one TempDir can serve several verifications in a
    // test.
    testsupport::write_file(dir / "sig.der", as_string(sig));
    testsupport::write_file(dir / "data.bin", content);
    // -binary stops openssl from canonicalising line endings in the content, -purpose any keeps
    // the test certificate's key usage from failing the chain check, and the recovered content is
    // thrown away.
    const auto r = run_command("openssl cms -verify -binary -inform DER -in " +
                               shell_quote((dir / "sig.der").string()) + " -content " +
                               shell_quote((dir / "data.bin").string()) + " -CAfile " +
                               shell_quote(root.string()) + " -purpose any -out /dev/null");
    return {r.exit_code, r.err};
}

class CmsSign : public ::testing::TestWithParam<KeyType> {};

TEST_P(CmsSign, VerifiesWithOpensslOverTheSignedBytes) {
    const auto& pki = testsupport::test_pki(GetParam());
    const auto credential = testsupport::load_credential(pki);
    const std::string data = sample_data();
    testsupport::TempDir dir;

    // Only the digest reaches the signer; the verifier hashes the full data itself and must arrive
    // at the same value.
    const auto sig = pdfsign::sign_digest(credential, sha256(data));

    const Verified ok = openssl_cms_verify(dir, sig, data, pki.root_cert);
    EXPECT_EQ(ok.exit_code, 0) << ok.err;

    // The oracle must notice a change of one byte of the content.
    std::string tampered = data;
    // Flips the lowest bit of the middle byte; for the 4136-byte sample that is index 2068, inside
    // the random tail.
    tampered[tampered.size() / 2] ^= 0x01;
    EXPECT_NE(openssl_cms_verify(dir, sig, tampered, pki.root_cert).exit_code, 0);
}

TEST_P(CmsSign, HasExactlyTheBaselineSignedAttributes) {
    const auto& pki = testsupport::test_pki(GetParam());
    const auto credential = testsupport::load_credential(pki);
    const auto digest = sha256(sample_data());

    const auto der = pdfsign::sign_digest(credential, digest);
    auto cms = parse(der);
    ASSERT_TRUE(cms);
    // The outer type must be signedData and the encapsulated type id-data. CMS_get0_content
    // returns the address of the eContent pointer, so a non-null address holding null means the
    // content is detached.
    EXPECT_EQ(OBJ_obj2nid(CMS_get0_type(cms.get())), NID_pkcs7_signed);
    EXPECT_EQ(OBJ_obj2nid(CMS_get0_eContentType(cms.get())), NID_pkcs7_data);
    ASSERT_NE(CMS_get0_content(cms.get()), nullptr);
    EXPECT_EQ(*CMS_get0_content(cms.get()), nullptr) << "content must be detached";

    CMS_SignerInfo* si = only_signer(cms.get());
    ASSERT_NE(si, nullptr);
    std::vector<int> nids;
    // Collects the NID of each signed attribute. Both lists are sorted because DER orders a SET OF
    // by encoding, not by NID.
    for (int i = 0; i < CMS_signed_get_attr_count(si); ++i)
        nids.push_back(OBJ_obj2nid(X509_ATTRIBUTE_get0_object(CMS_signed_get_attr(si, i))));
    std::sort(nids.begin(), nids.end());
    std::vector<int> expected = {NID_pkcs9_contentType, NID_pkcs9_messageDigest,
                                 NID_id_smime_aa_signingCertificateV2};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(nids, expected) << "no signingTime, no SMIMECapabilities, nothing else";
    // OpenSSL reports -1 when the unsigned attribute set is absent altogether, so this checks
    // there is no empty set either.
    EXPECT_EQ(CMS_unsigned_get_attr_count(si), -1) << "no unsigned attributes without a TSA";

    // message-digest carries the digest we were given.
    const ASN1_OCTET_STRING* md = static_cast<const ASN1_OCTET_STRING*>(CMS_signed_get0_data_by_OBJ(
        si, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
    ASSERT_NE(md, nullptr);
    // Compares 32 bytes, the SHA-256 length, with the digest passed to sign_digest.
    EXPECT_EQ(std::vector<unsigned char>(ASN1_STRING_get0_data(md), ASN1_STRING_get0_data(md) + 32),
              std::vector<unsigned char>(digest.begin(), digest.end()));

    // signing-certificate-v2 names our signing certificate (OpenSSL checks the
    // SHA-256 cert hash and issuerSerial against the first certificate).
    const ASN1_STRING* sc = static_cast<const ASN1_STRING*>(CMS_signed_get0_data_by_OBJ(
        si, OBJ_nid2obj(NID_id_smime_aa_signingCertificateV2), -3, V_ASN1_SEQUENCE));
    ASSERT_NE(sc, nullptr);
    const unsigned char* p = ASN1_STRING_get0_data(sc);
    std::unique_ptr<ESS_SIGNING_CERT_V2, pdfsign::OsslDeleter<ESS_SIGNING_CERT_V2, ESS_SIGNING_CERT_V2_free>>
        ess(d2i_ESS_SIGNING_CERT_V2(nullptr, &p, ASN1_STRING_length(sc)));
    ASSERT_TRUE(ess);
    // A one-element stack is enough because the check uses its first certificate. The stack only
    // borrows the certificate, so sk_X509_free releases the stack and not the certificate.
    STACK_OF(X509)* chain = sk_X509_new_null();
    sk_X509_push(chain, credential.certificate.get());
    EXPECT_EQ(OSSL_ESS_check_signing_certs(nullptr, ess.get(), chain, 1), 1);
    sk_X509_free(chain);

    // Digest and signature algorithms: SHA-256, and PKCS#1 v1.5 or ECDSA.
    X509_ALGOR *dig = nullptr, *sig = nullptr;
    // The two nulls skip the public key and signer certificate outputs; only the digest and
    // signature algorithms are read.
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &dig, &sig);
    EXPECT_EQ(OBJ_obj2nid(dig->algorithm), NID_sha256);
    const int sig_nid = OBJ_obj2nid(sig->algorithm);
    // Either OID is accepted for RSA PKCS#1 v1.5. For the EC keys the only accepted value is
    // ecdsa-with-SHA256, even for P-384.
    EXPECT_TRUE(sig_nid == NID_rsaEncryption || sig_nid == NID_sha256WithRSAEncryption ||
                sig_nid == NID_ecdsa_with_SHA256)
        << OBJ_nid2sn(sig_nid);

    // Signer identified by issuer and serial number.
    X509_NAME* issuer = nullptr;
    ASN1_INTEGER* serial = nullptr;
    // The call succeeds for both identifier forms, but only the issuer-and-serial form sets
    // issuer, so the non-null issuer is what proves the form.
    EXPECT_EQ(CMS_SignerInfo_get0_signer_id(si, nullptr, &issuer, &serial), 1);
    EXPECT_NE(issuer, nullptr);
    // Returns 0 when the signer identifier matches this certificate's issuer and serial number.
    EXPECT_EQ(CMS_SignerInfo_cert_cmp(si, credential.certificate.get()), 0);
}

TEST_P(CmsSign, CarriesSignerAndChainCertificatesOnce) {
    const auto& pki = testsupport::test_pki(GetParam());
    auto credential = testsupport::load_credential(pki);
    // A chain that repeats the signer (some PKCS#12 files do) adds nothing.
    credential.chain.push_back(pdfsign::x509_ref(credential.certificate.get()));

    auto cms = parse(pdfsign::sign_digest(credential, sha256("x")));
    ASSERT_TRUE(cms);
    // CMS_get1_certs returns a new stack holding its own references, hence the pop_free with
    // X509_free at the end.
    STACK_OF(X509)* certs = CMS_get1_certs(cms.get());
    ASSERT_NE(certs, nullptr);
    // Three is the signer plus the two chain entries checked below; the signer copy appended to
    // the chain must not make a fourth.
    EXPECT_EQ(sk_X509_num(certs), 3);
    // X509_cmp compares certificate contents, so a copy matches as well as the same object.
    auto contains = [&](X509* c) {
        for (int i = 0; i < sk_X509_num(certs); ++i)
            if (X509_cmp(sk_X509_value(certs, i), c) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(contains(credential.certificate.get()));
    EXPECT_TRUE(contains(credential.chain[0].get()));
    EXPECT_TRUE(contains(credential.chain[1].get()));
    sk_X509_pop_free(certs, X509_free);
}

TEST_P(CmsSign, IsDefiniteLengthDerWithoutSigningTime) {
    const auto& pki = testsupport::test_pki(GetParam());
    const auto credential = testsupport::load_credential(pki);
    const auto der = pdfsign::sign_digest(credential, sha256("abc"));

    // Re-encoding DER yields the same bytes; BER indefinite lengths would not.
    auto cms = parse(der);
    ASSERT_TRUE(cms);
    unsigned char* raw = nullptr;
    // i2d allocates raw when it is null, and raw must then be released with OPENSSL_free.
    const int len = i2d_CMS_ContentInfo(cms.get(), &raw);
    ASSERT_GT(len, 0);
    EXPECT_EQ(std::vector<unsigned char>(raw, raw + len), der);
    OPENSSL_free(raw);

    // The same, seen by openssl's own printer.
    testsupport::TempDir dir;
    testsupport::write_file(dir / "sig.der", as_string(der));
    const auto printed = run_command("openssl cms -cmsout -print -inform DER -in " +
                                     shell_quote((dir / "sig.der").string()));
    ASSERT_EQ(printed.exit_code, 0) << printed.err;
    // The printer shows each attribute by its short name, so a missing name means the attribute is
    // absent.
    EXPECT_EQ(printed.out.find("signingTime"), std::string::npos);
    EXPECT_EQ(printed.out.find("SMIMECapabilities"), std::string::npos);
    EXPECT_NE(printed.out.find("id-smime-aa-signingCertificateV2"), std::string::npos);
}

TEST_P(CmsSign, EstimateIsAnUpperBound) {
    const auto& pki = testsupport::test_pki(GetParam());
    const auto credential = testsupport::load_credential(pki);
    // The second argument is false here; with it true, the estimate must grow by at least 8 KiB.
    const std::size_t estimate = pdfsign::estimate_cms_size(credential, false);
    // ECDSA signature lengths vary; several runs catch an estimate taken from
    // a short one.
    for (int i = 0; i < 8; ++i) {
        const auto der = pdfsign::sign_digest(credential, sha256(std::to_string(i)));
        EXPECT_GE(estimate, der.size());
    }
    EXPECT_GE(pdfsign::estimate_cms_size(credential, true), estimate + 8 * 1024);
}

// Rsa4096 is not instantiated, but the name generator still covers it; "Unknown" is reached only
// by a value outside the named enumerators.
INSTANTIATE_TEST_SUITE_P(Keys, CmsSign,
                         ::testing::Values(KeyType::Rsa2048, KeyType::EcP256, KeyType::EcP384),
                         [](const auto& param_info) {
                             switch (param_info.param) {
                             case KeyType::Rsa2048: return std::string("Rsa2048");
                             case KeyType::Rsa4096: return std::string("Rsa4096");
                             case KeyType::EcP256: return std::string("EcP256");
                             case KeyType::EcP384: return std::string("EcP384");
                             }
                             return std::string("Unknown");
                         });

TEST(CmsSignErrors, AWrongDigestDoesNotVerify) {
    const auto& pki = testsupport::test_pki(KeyType::EcP256);
    const auto credential = testsupport::load_credential(pki);
    testsupport::TempDir dir;
    // The signature covers the digest of different bytes, so verification against the given
    // content must fail.
    const auto sig = pdfsign::sign_digest(credential, sha256("other bytes"));
    EXPECT_NE(openssl_cms_verify(dir, sig, "the signed bytes", pki.root_cert).exit_code, 0);
}

TEST(CmsSignErrors, RejectsAnIncompleteCredential) {
    const auto& pki = testsupport::test_pki(KeyType::EcP256);
    auto no_key = testsupport::load_credential(pki);
    no_key.key.reset();
    auto no_cert = testsupport::load_credential(pki);
    no_cert.certificate.reset();
    EXPECT_THROW(pdfsign::sign_digest(no_key, {}), pdfsign::Error);
    EXPECT_THROW(pdfsign::sign_digest(no_cert, {}), pdfsign::Error);
}

TEST(CmsSignErrors, RejectsAKeyThatIsNotTheCertificates) {
    auto mixed = testsupport::load_credential(testsupport::test_pki(KeyType::EcP256));
    // Moves the RSA key out of a temporary credential, leaving mixed with an EC certificate and an
    // RSA key.
    mixed.key = std::move(testsupport::load_credential(testsupport::test_pki(KeyType::Rsa2048)).key);
    try {
        pdfsign::sign_digest(mixed, {});
        FAIL() << "signed with a key that does not match the certificate";
    } catch (const pdfsign::Error& e) {
        // Besides the exception type, the message must name the signing certificate as the cause.
        EXPECT_NE(std::string(e.what()).find("signing certificate"), std::string::npos) << e.what();
    }
}

// ---------------------------------------------------------------------------
// Which keys and certificates may sign

pdfsign::EvpPkeyPtr generate_key(const std::string& type) {
    if (type == "RSA-2048")
        return pdfsign::EvpPkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048}));
    if (type == "RSA-PSS") {
        // A fixture, not the code under test: key generation has been seen to
        // fail now and then on a loaded machine, so it gets a few attempts.
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::unique_ptr<EVP_PKEY_CTX, pdfsign::OsslDeleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>> ctx(
                EVP_PKEY_CTX_new_from_name(nullptr, "RSA-PSS", nullptr));
            EVP_PKEY* key = nullptr;
            if (ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 &&
                EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 2048) == 1 &&
                EVP_PKEY_generate(ctx.get(), &key) == 1)
                return pdfsign::EvpPkeyPtr(key);
            // Clears the failed attempt's errors so they do not reach a later attempt or the
            // error-queue tests.
            ERR_clear_error();
        }
        // After three failed attempts the null key is caught by the ASSERT_TRUE in the test.
        return nullptr;
    }
    if (type == "ED25519")
        return pdfsign::EvpPkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    // Every other type string is passed as an EC group name, such as "P-256" or "secp256k1".
    return pdfsign::EvpPkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", type.c_str()));
}

struct KeyCase {
    std::string type;
    std::string refusal; // part of the message; empty: accepted
};

// Lets gtest print a case by its type name instead of a byte dump.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.type; }

class CmsSigningKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(CmsSigningKey, AcceptsOnlyKeysEveryValidatorChecks) {
    const KeyCase& c = GetParam();
    const pdfsign::EvpPkeyPtr key = generate_key(c.type);
    ASSERT_TRUE(key) << c.type;
    // An empty refusal means the key must pass; otherwise the message must contain both the
    // refusal text and "not supported".
    if (c.refusal.empty()) {
        EXPECT_NO_THROW(pdfsign::check_signing_key(key.get()));
        return;
    }
    try {
        pdfsign::check_signing_key(key.get());
        FAIL() << c.type << " was accepted";
    } catch (const pdfsign::Error& e) {
        EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("not supported"), std::string::npos) << e.what();
    }
}

// RSA-2048, P-256 and P-384 are accepted; P-521, secp256k1, RSA-PSS and ED25519 must be refused.
INSTANTIATE_TEST_SUITE_P(CmsKeys, CmsSigningKey,
                         ::testing::Values(KeyCase{"RSA-2048", ""}, KeyCase{"P-256", ""},
                                           KeyCase{"P-384", ""}, KeyCase{"P-521", "secp521r1"},
                                           KeyCase{"secp256k1", "secp256k1"},
                                           KeyCase{"RSA-PSS", "RSA-PSS"},
                                           KeyCase{"ED25519", "ED25519"}),
                         [](const auto& param_info) {
                             std::string name = param_info.param.type;
                             // gtest parameter names may hold only letters, digits and
                             // underscores, so "RSA-PSS" becomes "RSA_PSS".
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(CmsSigningCertificate, IsCheckedAgainstTheGivenTime) {
    const auto& pki = testsupport::test_pki(KeyType::EcP256);
    testsupport::TempDir dir;
    testsupport::CertificateRequest request;
    request.common_name = "Dated Signer";
    request.start_date = "20250101000000Z";
    request.end_date = "20250301120000Z";
    const pdfsign::X509Ptr cert = testsupport::read_certificate(testsupport::issue_certificate(pki, dir.path(), request));
    ASSERT_TRUE(cert);

    const std::time_t start = 1735689600; // 2025-01-01 00:00:00 UTC
    const std::time_t end = 1740830400;   // 2025-03-01 12:00:00 UTC
    // Both bounds of the validity period are accepted, so the check is inclusive at each end.
    EXPECT_NO_THROW(pdfsign::check_signing_certificate(cert.get(), start));
    EXPECT_NO_THROW(pdfsign::check_signing_certificate(cert.get(), end));
    // Returns the thrown message, or an empty string when the check passes.
    const auto message_at = [&](std::time_t now) {
        try {
            pdfsign::check_signing_certificate(cert.get(), now);
        } catch (const pdfsign::Error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    // One second past the end reports the expiry date only, while one second before the start
    // reports the full time in UTC.
    EXPECT_EQ(message_at(end + 1),
              "The certificate \"Dated Signer\" expired on 2025-03-01 and can no longer sign");
    EXPECT_EQ(message_at(start - 1),
              "The certificate \"Dated Signer\" is not valid until 2025-01-01 00:00:00 UTC");
}

// Checked once more when signing: a signer built yesterday may hold a
// certificate that has expired since.
TEST(CmsSigningCertificate, SignDigestRefusesAnExpiredCertificate) {
    const auto& pki = testsupport::test_pki(KeyType::EcP256);
    testsupport::TempDir dir;
    testsupport::CertificateRequest request;
    request.common_name = "Expired Signer";
    request.start_date = "20200101000000Z";
    request.end_date = "20210101000000Z";
    auto credential = testsupport::load_credential(pki);
    // The credential keeps its key but swaps in a certificate that expired years ago; the expected
    // message names its end date.
    credential.certificate = testsupport::read_certificate(testsupport::issue_certificate(pki, dir.path(), request));
    ASSERT_TRUE(credential.certificate);
    try {
        pdfsign::sign_digest(credential, sha256("x"));
        FAIL() << "signed with an expired certificate";
    } catch (const pdfsign::Error& e) {
        EXPECT_NE(std::string(e.what()).find("expired on 2021-01-01"), std::string::npos) << e.what();
    }
}

// ---------------------------------------------------------------------------
// OpenSSL's error queue, read by the one reader every file uses

TEST(CmsOpensslErrors, SkipsCommonReasonsAndTakesTheInnermostSpecificOne) {
    // Clears leftovers from earlier tests that would otherwise take part in the result.
    ERR_clear_error();
    ERR_raise(ERR_LIB_OSSL_DECODER, ERR_R_UNSUPPORTED);
    ERR_raise(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
    ERR_raise(ERR_LIB_PEM, PEM_R_BAD_END_LINE);
    // Entries are raised innermost first. The decoder's unsupported entry is skipped as common, so
    // the earliest specific reason, EVP's bad decrypt, wins over PEM's later bad end line.
    EXPECT_EQ(pdfsign::openssl_error_text("fallback"), "bad decrypt");
    // Reading the text must also empty the queue.
    EXPECT_EQ(ERR_peek_error(), 0u) << "the queue is drained";

    ERR_raise(ERR_LIB_OSSL_DECODER, ERR_R_UNSUPPORTED);
    ERR_raise(ERR_LIB_ASN1, ERR_R_NESTED_ASN1_ERROR);
    // Both entries are common reasons, so the fallback is returned.
    EXPECT_EQ(pdfsign::openssl_error_text("fallback"), "fallback");
    // The previous call drained the queue, so an empty queue yields the fallback.
    EXPECT_EQ(pdfsign::openssl_error_text("empty queue"), "empty queue");
}

TEST(CmsOpensslErrors, TheDecodersUnsupportedIsNoUnsupportedAlgorithm) {
    struct Case {
        std::vector<std::pair<int, int>> queue;
        bool unsupported;
        bool bad_decrypt;
    };
    const Case cases[] = {
        // What a wrong password that happens to unpad leaves behind.
        {{{ERR_LIB_OSSL_DECODER, ERR_R_UNSUPPORTED}}, false, false},
        {{{ERR_LIB_OSSL_DECODER, ERR_R_FETCH_FAILED}}, false, false},
        {{{ERR_LIB_PROV, PROV_R_BAD_DECRYPT}, {ERR_LIB_OSSL_DECODER, ERR_R_UNSUPPORTED}}, false, true},
        {{{ERR_LIB_EVP, EVP_R_UNSUPPORTED_CIPHER}, {ERR_LIB_OSSL_DECODER, ERR_R_UNSUPPORTED}}, true, false},
        {{{ERR_LIB_EVP, ERR_R_FETCH_FAILED}}, true, false},
        {{{ERR_LIB_PKCS12, PKCS12_R_UNKNOWN_DIGEST_ALGORITHM}}, true, false},
    };
    for (const Case& c : cases) {
        ERR_clear_error();
        for (const auto& [lib, reason] : c.queue)
            ERR_raise(lib, reason);
        // drain keeps every entry, common ones included, which is why the code count must match
        // the number raised.
        const auto errors = pdfsign::OpensslErrors::drain();
        EXPECT_EQ(errors.codes().size(), c.queue.size());
        // The first reason is printed only to explain a failing case.
        EXPECT_EQ(errors.unsupported(), c.unsupported) << errors.first_reason("-");
        EXPECT_EQ(errors.bad_decrypt(), c.bad_decrypt) << errors.first_reason("-");
    }
}

TEST(CmsSecureWipe, ZeroesTheWholeBufferAndEmptiesTheString) {
    // Both a short and a longer buffer are checked.
    for (const std::size_t length : {std::size_t{5}, std::size_t{200}}) {
        std::string secret(length, 'S');
        secret.resize(length / 2); // the tail beyond size() still holds 'S'
        // Capacity and data pointer are recorded to show that the wipe neither reallocates nor
        // frees the buffer.
        const std::size_t capacity = secret.capacity();
        const char* buffer = secret.data();
        pdfsign::secure_wipe(secret);
        EXPECT_TRUE(secret.empty());
        EXPECT_EQ(secret.capacity(), capacity);
        EXPECT_EQ(secret.data(), buffer);
        // Still our buffer, so reading it is allowed.
        EXPECT_EQ(std::count(buffer, buffer + capacity, 'S'), 0);
    }
}

} // namespace
