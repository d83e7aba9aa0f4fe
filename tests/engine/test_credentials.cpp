// Loading of the signing credential by PDFSigner: both forms, every encoding,
// password handling, and bad input. Fixtures are made by the openssl command
// line at test time.

#include "signer.h"
#include "test_support.h"
#include "tsa_fixture.h"

#include <functional>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <ctime>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quillora::PDFSigner;
using quillora::SignerError;
using testsupport::KeyType;
using testsupport::run_command;
using testsupport::shell_quote;
using testsupport::TempDir;
using testsupport::test_pki;
using testsupport::TestPki;

const std::string WRONG_PASSWORD = "Wr0ng-Passw0rd";
const std::string P12_PASSWORD_PREFIX =
    "Failed to load P12 file. Check your password. Original error: ";

std::string q(const fs::path& p) {
    return shell_quote(p.string());
}

std::string common_name(X509* cert) {
    char buf[256] = {};
    int n = X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buf, sizeof buf);
    return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

// What the construction threw, or "" when it succeeded.
std::string construction_error(const fs::path& cert, const std::optional<fs::path>& key,
                               const std::string& password) {
    try {
        PDFSigner signer(cert, key, password);
        return {};
    } catch (const SignerError& e) {
        return e.what();
    }
}

// Common names of the certificates in the order `openssl pkcs12` lists the
// file's certificate bags (our subjects end with the CN).
std::vector<std::string> p12_subjects_in_file_order(const fs::path& p12, const std::string& pass) {
    auto r = run_command("openssl pkcs12 -in " + q(p12) + " -nokeys -passin " +
                         shell_quote("pass:" + pass));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> names;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const auto cn = line.find("CN = ");
        if (line.rfind("subject=", 0) == 0 && cn != std::string::npos)
            names.push_back(line.substr(cn + 5));
    }
    return names;
}

bool looks_like_openssl_queue_dump(const std::string& message) {
    static const std::regex dump("error:[0-9A-Fa-f]{8}:|:lib\\(");
    return std::regex_search(message, dump);
}

// ---------------------------------------------------------------------------
// Fixtures shared by the tests of this file, made once per process.

struct Fixtures {
    TempDir dir;
    const TestPki& rsa = test_pki();
    fs::path p12_empty_password;     // protected with the zero-length password
    fs::path p12_no_password;        // -nomac, unencrypted bags: truly no password
    fs::path p12_legacy;             // RC2-40 / 3DES, SHA-1 MAC
    fs::path p12_nomac;              // encrypted bags, password, no MAC
    fs::path p12_utf8_password;      // password with Czech letters
    fs::path p12_upper;              // cert.P12
    fs::path pfx;                    // cert.pfx
    fs::path bin_p12;                // mycert.bin holding DER PKCS#12
    fs::path bin_pem;                // mycert.bin holding a PEM certificate
    fs::path pem_late_boundary;      // BEGIN line beyond the first 100 bytes
    fs::path cer_der;                // DER certificate under .cer
    fs::path crt_bundle;             // certificate followed by its chain
    fs::path key_traditional_rsa;    // BEGIN RSA PRIVATE KEY
    fs::path key_traditional_enc;    // BEGIN RSA PRIVATE KEY with Proc-Type: ENCRYPTED
    fs::path key_der_encrypted;      // encrypted PKCS#8, DER
    fs::path key_traditional_der;    // RSAPrivateKey, DER
    fs::path key_ec_traditional;     // BEGIN EC PRIVATE KEY (P-256)
    fs::path key_ec_traditional_der; // ECPrivateKey, DER (P-256)
    fs::path key_dot_key;            // DER key under .key
    fs::path key_with_cert_first;    // certificate block, then the key block
    std::string utf8_password = "Heslo žluťoučký kůň";

    Fixtures() {
        const fs::path& d = dir.path();
        const std::string in = " -inkey " + q(rsa.key_pem) + " -in " + q(rsa.cert_pem) +
                               " -certfile " + q(rsa.chain_pem);
        p12_empty_password = d / "empty.p12";
        testsupport::run_openssl(d, "pkcs12 -export" + in + " -passout pass: -out empty.p12");
        p12_no_password = d / "nopass.p12";
        testsupport::run_openssl(d, "pkcs12 -export" + in +
                       " -keypbe NONE -certpbe NONE -nomac -passout pass: -out nopass.p12");
        p12_nomac = d / "nomac.p12";
        testsupport::run_openssl(d, "pkcs12 -export" + in + " -nomac -passout pass:secret -out nomac.p12");
        p12_legacy = d / "legacy.p12";
        testsupport::run_openssl(d, "pkcs12 -export -legacy" + in + " -passout pass:secret -out legacy.p12");
        p12_utf8_password = d / "utf8.p12";
        testsupport::run_openssl(d, "pkcs12 -export" + in + " -passout " + shell_quote("pass:" + utf8_password) +
                       " -out utf8.p12");

        p12_upper = d / "cert.P12";
        fs::copy_file(rsa.p12, p12_upper);
        pfx = d / "cert.pfx";
        fs::copy_file(rsa.p12, pfx);
        fs::create_directory(d / "bin-p12");
        bin_p12 = d / "bin-p12" / "mycert.bin";
        fs::copy_file(rsa.p12, bin_p12);
        fs::create_directory(d / "bin-pem");
        bin_pem = d / "bin-pem" / "mycert.bin";
        fs::copy_file(rsa.cert_pem, bin_pem);

        pem_late_boundary = d / "late.pem";
        testsupport::write_file(pem_late_boundary,
                                "Bag Attributes\n    friendlyName: " + std::string(150, 'x') +
                                    "\nsubject=CN = Test Signer\n" +
                                    testsupport::read_file(rsa.cert_pem));
        cer_der = d / "signer.cer";
        fs::copy_file(rsa.cert_der, cer_der);
        crt_bundle = d / "bundle.crt";
        testsupport::write_file(crt_bundle, testsupport::read_file(rsa.cert_pem) +
                                                testsupport::read_file(rsa.chain_pem));

        key_traditional_rsa = d / "trad.pem";
        testsupport::run_openssl(d, "rsa -traditional -in " + q(rsa.key_pem) + " -out trad.pem");
        key_traditional_enc = d / "trad-enc.pem";
        testsupport::run_openssl(d, "rsa -traditional -aes256 -passout pass:secret -in " + q(rsa.key_pem) +
                       " -out trad-enc.pem");
        key_der_encrypted = d / "enc.der";
        testsupport::run_openssl(d, "pkcs8 -topk8 -v2 aes-128-cbc -outform DER -passout pass:secret -in " +
                       q(rsa.key_pem) + " -out enc.der");
        key_traditional_der = d / "trad-rsa.key";
        testsupport::run_openssl(d, "rsa -traditional -outform DER -in " + q(rsa.key_pem) + " -out trad-rsa.key");
        const TestPki& ec = test_pki(KeyType::EcP256);
        key_ec_traditional = d / "ec-trad.pem";
        testsupport::run_openssl(d, "ec -in " + q(ec.key_pem) + " -out ec-trad.pem");
        key_ec_traditional_der = d / "ec-trad.key";
        testsupport::run_openssl(d, "ec -outform DER -in " + q(ec.key_pem) + " -out ec-trad.key");
        key_dot_key = d / "signer.key";
        fs::copy_file(rsa.key_der, key_dot_key);
        key_with_cert_first = d / "combined.pem";
        testsupport::write_file(key_with_cert_first, testsupport::read_file(rsa.cert_pem) +
                                                         testsupport::read_file(rsa.key_pem));
    }
};

const Fixtures& fixtures() {
    static Fixtures f;
    return f;
}

// ---------------------------------------------------------------------------
// Credentials that load

struct GoodCase {
    std::string name;
    std::function<fs::path()> cert;
    std::function<std::optional<fs::path>()> key;
    std::string password;
    std::string common_name = "Test Signer";
    bool pkcs12 = true; // PKCS#12 form: a chain of intermediate + root comes along
};

std::optional<fs::path> no_key() {
    return std::nullopt;
}

// A copy of a DER certificate under the .cer extension (.der is not one of
// the certificate extensions, so it would be taken for PKCS#12).
fs::path as_cer(const fs::path& der) {
    static int counter = 0;
    const fs::path copy = fixtures().dir / ("copy" + std::to_string(++counter) + ".cer");
    fs::copy_file(der, copy);
    return copy;
}

std::vector<GoodCase> good_cases() {
    const auto F = [] { return &fixtures(); };
    const auto rsa = [] { return &test_pki(); };
    return {
        {"p12_with_password", [=] { return rsa()->p12; }, no_key, "secret"},
        {"p12_empty_password_none_typed", [=] { return F()->p12_empty_password; }, no_key, ""},
        {"p12_empty_password_other_typed", [=] { return F()->p12_empty_password; }, no_key, "typo"},
        {"p12_without_password", [=] { return F()->p12_no_password; }, no_key, ""},
        {"p12_without_mac", [=] { return F()->p12_nomac; }, no_key, "secret"},
        {"p12_legacy_rc2_3des", [=] { return F()->p12_legacy; }, no_key, "secret"},
        {"p12_czech_password", [=] { return F()->p12_utf8_password; }, no_key, F()->utf8_password},
        {"p12_upper_case_extension", [=] { return F()->p12_upper; }, no_key, "secret"},
        {"pfx_extension", [=] { return F()->pfx; }, no_key, "secret"},
        {"bin_holding_p12_ignores_key_path", [=] { return F()->bin_p12; },
         [] { return std::optional<fs::path>("/nonexistent/key.pem"); }, "secret"},
        {"p12_ec_p256", [] { return test_pki(KeyType::EcP256).p12; }, no_key, "secret"},
        {"p12_ec_p384", [] { return test_pki(KeyType::EcP384).p12; }, no_key, "secret"},
        {"p12_rsa_4096", [] { return test_pki(KeyType::Rsa4096).p12; }, no_key, "secret"},
        {"p12_czech_subject", [] { return test_pki(KeyType::EcP256, "Jiří Dvořák").p12; }, no_key,
         "secret", "Jiří Dvořák"},

        {"pem_cert_pem_key", [=] { return rsa()->cert_pem; }, [=] { return rsa()->key_pem; }, "",
         "Test Signer", false},
        {"pem_cert_unencrypted_key_password_typed", [=] { return rsa()->cert_pem; },
         [=] { return rsa()->key_pem; }, "whatever", "Test Signer", false},
        {"pem_cert_encrypted_key", [=] { return rsa()->cert_pem; },
         [=] { return rsa()->key_pem_encrypted; }, "secret", "Test Signer", false},
        {"der_cert_der_key", [=] { return F()->cer_der; }, [=] { return F()->key_dot_key; }, "",
         "Test Signer", false},
        {"der_cert_encrypted_der_key", [=] { return F()->cer_der; },
         [=] { return F()->key_der_encrypted; }, "secret", "Test Signer", false},
        {"traditional_rsa_key", [=] { return rsa()->cert_pem; },
         [=] { return F()->key_traditional_rsa; }, "", "Test Signer", false},
        {"traditional_encrypted_rsa_key", [=] { return rsa()->cert_pem; },
         [=] { return F()->key_traditional_enc; }, "secret", "Test Signer", false},
        {"traditional_rsa_der_key", [=] { return F()->cer_der; },
         [=] { return F()->key_traditional_der; }, "", "Test Signer", false},
        {"traditional_ec_key", [] { return test_pki(KeyType::EcP256).cert_pem; },
         [=] { return F()->key_ec_traditional; }, "", "Test Signer", false},
        {"traditional_ec_der_key", [] { return test_pki(KeyType::EcP256).cert_pem; },
         [=] { return F()->key_ec_traditional_der; }, "", "Test Signer", false},
        {"key_file_with_certificate_first", [=] { return rsa()->cert_pem; },
         [=] { return F()->key_with_cert_first; }, "", "Test Signer", false},
        {"bin_holding_pem_certificate", [=] { return F()->bin_pem; },
         [=] { return rsa()->key_pem; }, "", "Test Signer", false},
        {"pem_boundary_after_100_bytes", [=] { return F()->pem_late_boundary; },
         [=] { return rsa()->key_pem; }, "", "Test Signer", false},
        {"crt_bundle_takes_first_certificate", [=] { return F()->crt_bundle; },
         [=] { return rsa()->key_pem; }, "", "Test Signer", false},
        {"ec_p256_pem", [] { return test_pki(KeyType::EcP256).cert_pem; },
         [] { return test_pki(KeyType::EcP256).key_pem; }, "", "Test Signer", false},
        {"ec_p384_encrypted_pem", [] { return test_pki(KeyType::EcP384).cert_pem; },
         [] { return test_pki(KeyType::EcP384).key_pem_encrypted; }, "secret", "Test Signer",
         false},
        {"ec_der", [] { return as_cer(test_pki(KeyType::EcP256).cert_der); },
         [] { return test_pki(KeyType::EcP256).key_der; }, "", "Test Signer", false},
        {"rsa_4096_pem", [] { return test_pki(KeyType::Rsa4096).cert_pem; },
         [] { return test_pki(KeyType::Rsa4096).key_pem_encrypted; }, "secret", "Test Signer",
         false},
        {"czech_subject_der_cert",
         [] { return as_cer(test_pki(KeyType::EcP256, "Jiří Dvořák").cert_der); },
         [] { return test_pki(KeyType::EcP256, "Jiří Dvořák").key_pem; }, "", "Jiří Dvořák", false},
    };
}

void PrintTo(const GoodCase& c, std::ostream* os) {
    *os << c.name;
}

class CredentialsLoad : public ::testing::TestWithParam<GoodCase> {};

TEST_P(CredentialsLoad, LoadsKeyCertificateAndChain) {
    const GoodCase& c = GetParam();
    std::optional<PDFSigner> signer;
    try {
        signer.emplace(c.cert(), c.key(), c.password);
    } catch (const SignerError& e) {
        FAIL() << "construction failed: " << e.what();
    }
    ASSERT_NE(signer->private_key(), nullptr);
    ASSERT_NE(signer->certificate(), nullptr);
    EXPECT_EQ(X509_check_private_key(signer->certificate(), signer->private_key()), 1);
    EXPECT_EQ(common_name(signer->certificate()), c.common_name);
    if (c.pkcs12) {
        ASSERT_TRUE(signer->additional_certs().has_value());
        ASSERT_EQ(signer->additional_certs()->size(), 2u);
        EXPECT_EQ(common_name((*signer->additional_certs())[0].get()),
                  "Quillora Test Intermediate CA");
        EXPECT_EQ(common_name((*signer->additional_certs())[1].get()), "Quillora Test Root CA");
    } else {
        EXPECT_FALSE(signer->additional_certs().has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(Credentials, CredentialsLoad, ::testing::ValuesIn(good_cases()),
                         [](const auto& test) { return test.param.name; });

// ---------------------------------------------------------------------------
// Chain order

TEST(Credentials, ChainKeepsTheFileOrder) {
    const TestPki& rsa = test_pki();
    const TestPki& other = test_pki(KeyType::EcP256, "Other Signer");
    TempDir dir;
    // Three further certificates, deliberately not in issuer order.
    testsupport::write_file(dir / "extra.pem", testsupport::read_file(rsa.root_cert) +
                                                   testsupport::read_file(other.cert_pem) +
                                                   testsupport::read_file(rsa.intermediate_cert));
    testsupport::run_openssl(dir.path(), "pkcs12 -export -inkey " + q(rsa.key_pem) + " -in " + q(rsa.cert_pem) +
                            " -certfile extra.pem -passout pass:secret -out chain.p12");
    const std::vector<std::string> expected = {"Quillora Test Root CA", "Other Signer",
                                               "Quillora Test Intermediate CA"};
    // The file itself holds the signing certificate, then the three in this order.
    auto in_file = p12_subjects_in_file_order(dir / "chain.p12", "secret");
    ASSERT_EQ(in_file.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(in_file.begin() + 1, in_file.end()), expected);

    PDFSigner signer(dir / "chain.p12", std::nullopt, "secret");
    ASSERT_TRUE(signer.additional_certs().has_value());
    std::vector<std::string> loaded;
    for (const auto& cert : *signer.additional_certs())
        loaded.push_back(common_name(cert.get()));
    EXPECT_EQ(loaded, expected);

    // The signing credential carries the same chain in the same order.
    pdfsign::Credential credential = signer.signing_credential();
    ASSERT_EQ(credential.chain.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(X509_cmp(credential.chain[i].get(), (*signer.additional_certs())[i].get()), 0);
}

TEST(Credentials, SigningCredentialOutlivesTheSigner) {
    pdfsign::Credential credential;
    {
        PDFSigner signer(test_pki().p12, std::nullopt, "secret");
        credential = signer.signing_credential();
        EXPECT_EQ(credential.key.get(), signer.private_key());
        EXPECT_EQ(credential.certificate.get(), signer.certificate());
        // A fresh credential each time, over the same key material.
        pdfsign::Credential again = signer.signing_credential();
        EXPECT_EQ(again.key.get(), credential.key.get());
    }
    // Still usable once the signer is gone (the sanitizer build checks this).
    EXPECT_EQ(X509_check_private_key(credential.certificate.get(), credential.key.get()), 1);
    EXPECT_EQ(credential.chain.size(), 2u);
}

TEST(Credentials, CertificatePlusKeyGivesAnEmptyChain) {
    const TestPki& pki = test_pki();
    PDFSigner signer(pki.cert_pem, pki.key_pem);
    EXPECT_TRUE(signer.signing_credential().chain.empty());
}

TEST(Credentials, KeepsTsaAndResolvesLanguage) {
    const TestPki& pki = test_pki();
    PDFSigner czech(pki.p12, std::nullopt, "secret", "http://127.0.0.1:1/tsr", "cs");
    EXPECT_EQ(czech.language(), "cs");
    EXPECT_EQ(czech.tsa_url(), std::optional<std::string>("http://127.0.0.1:1/tsr"));
    EXPECT_EQ(czech.cert_path(), pki.p12);
    EXPECT_FALSE(czech.key_path().has_value());

    PDFSigner other(pki.cert_pem, pki.key_pem, "", std::nullopt, "de");
    EXPECT_EQ(other.language(), "en");
    EXPECT_FALSE(other.tsa_url().has_value());
    EXPECT_EQ(other.key_path(), std::optional<fs::path>(pki.key_pem));
}

// ---------------------------------------------------------------------------
// Failures

struct BadCase {
    std::string name;
    std::function<fs::path(const fs::path& dir)> cert; // may create files in dir
    std::function<std::optional<fs::path>(const fs::path& dir)> key;
    std::string password;
    std::vector<std::string> expected; // substrings of the message
    bool starts_with_p12_prefix = false;
};

std::optional<fs::path> no_key_in(const fs::path&) {
    return std::nullopt;
}

fs::path write(const fs::path& path, const std::string& bytes) {
    testsupport::write_file(path, bytes);
    return path;
}

fs::path random_file(const fs::path& path, std::size_t n) {
    auto r = run_command("head -c " + std::to_string(n) + " /dev/urandom > " + q(path));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return path;
}

fs::path truncated_p12(const fs::path& dir) {
    std::string bytes = testsupport::read_file(test_pki().p12);
    return write(dir / "truncated.p12", bytes.substr(0, bytes.size() / 2));
}

const std::string PDF_BYTES = "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                              "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
// The start of a JFIF file: SOI, APP0 "JFIF", then EOI.
constexpr char JPEG_HEAD[] = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01"
                             "\x00\x01\x00\x00\xFF\xD9";
const std::string JPEG_BYTES(JPEG_HEAD, sizeof JPEG_HEAD - 1);
const std::string PEM_GARBAGE = "-----BEGIN CERTIFICATE-----\nTm90IGEgY2VydGlmaWNhdGUgYXQgYWxs\n"
                                "-----END CERTIFICATE-----\n";
const std::string KEY_PEM_GARBAGE = "-----BEGIN PRIVATE KEY-----\nTm90IGEga2V5IGF0IGFsbA==\n"
                                    "-----END PRIVATE KEY-----\n";

std::vector<BadCase> bad_cases() {
    const auto cert_pem = [](const fs::path&) { return test_pki().cert_pem; };
    const auto p12 = [](const fs::path&) { return test_pki().p12; };
    return {
        // PKCS#12 passwords.
        {"p12_wrong_password", p12, no_key_in, WRONG_PASSWORD, {"Invalid password"}, true},
        {"p12_password_not_typed", p12, no_key_in, "", {"Invalid password"}, true},
        {"p12_without_mac_wrong_password",
         [](const fs::path&) { return fixtures().p12_nomac; },
         no_key_in,
         WRONG_PASSWORD,
         {"Invalid password"},
         true},
        {"p12_legacy_wrong_password",
         [](const fs::path&) { return fixtures().p12_legacy; },
         no_key_in,
         WRONG_PASSWORD,
         {"Invalid password"},
         true},
        // A file that is not PKCS#12 at all: reported as such; without a
        // password typed it still goes through the empty-password retry.
        {"p12_truncated_with_password",
         truncated_p12,
         no_key_in,
         "secret",
         {"truncated.p12", "not a valid PKCS#12 file"}},
        {"p12_truncated_without_password",
         truncated_p12,
         no_key_in,
         "",
         {"truncated.p12", "not a valid PKCS#12 file"},
         true},
        {"pdf_without_extension_match",
         [](const fs::path& d) { return write(d / "doc.pdf", PDF_BYTES); },
         no_key_in,
         "x",
         {"doc.pdf", "not a valid PKCS#12 file"}},
        {"p12_without_key",
         [](const fs::path& d) {
             testsupport::run_openssl(d, "pkcs12 -export -nokeys -in " + q(test_pki().cert_pem) +
                            " -passout pass:secret -out nokey.p12");
             return d / "nokey.p12";
         },
         no_key_in,
         "secret",
         {"Private key not found in P12 file"}},
        {"p12_without_certificate",
         [](const fs::path& d) {
             testsupport::run_openssl(d, "pkcs12 -export -nocerts -inkey " + q(test_pki().key_pem) +
                            " -passout pass:secret -out nocert.p12");
             return d / "nocert.p12";
         },
         no_key_in,
         "secret",
         {"Certificate not found in P12 file"}},

        // Files that are not there or not files.
        {"missing_p12",
         [](const fs::path& d) { return d / "missing.p12"; },
         no_key_in,
         "secret",
         {"No such file or directory", "missing.p12"}},
        {"missing_pem",
         [](const fs::path& d) { return d / "missing.pem"; },
         [](const fs::path& d) { return d / "key.pem"; },
         "",
         {"No such file or directory", "missing.pem"}},
        {"missing_without_extension",
         [](const fs::path& d) { return d / "missing"; },
         no_key_in,
         "",
         {"No such file or directory", "missing"}},
        {"missing_key",
         cert_pem,
         [](const fs::path& d) { return d / "nokey.pem"; },
         "",
         {"No such file or directory", "nokey.pem"}},
        {"folder_as_p12",
         [](const fs::path& d) {
             fs::create_directory(d / "folder.p12");
             return d / "folder.p12";
         },
         no_key_in,
         "secret",
         {"Is a directory"}},
        {"folder_without_extension",
         [](const fs::path& d) { return d; },
         no_key_in,
         "",
         {"Is a directory"}},
        {"folder_as_key", cert_pem, [](const fs::path& d) { return d; }, "", {"Is a directory"}},
        {"empty_p12",
         [](const fs::path& d) { return write(d / "empty.p12", ""); },
         no_key_in,
         "secret",
         {"empty.p12", "is empty"}},
        {"empty_pem",
         [](const fs::path& d) { return write(d / "empty.pem", ""); },
         [](const fs::path&) { return test_pki().key_pem; },
         "",
         {"is empty"}},
        {"empty_key",
         cert_pem,
         [](const fs::path& d) { return write(d / "empty.key", ""); },
         "",
         {"empty.key", "is empty"}},
        {"huge_random_p12",
         [](const fs::path& d) { return random_file(d / "huge.p12", 50u << 20); },
         no_key_in,
         "secret",
         {"huge.p12", "too large"}},
        {"huge_random_without_extension",
         [](const fs::path& d) { return random_file(d / "huge", 50u << 20); },
         no_key_in,
         "secret",
         {"too large"}},

        // Things that are not certificates or keys.
        {"pdf_as_certificate",
         [](const fs::path& d) { return write(d / "doc.crt", PDF_BYTES); },
         [](const fs::path&) { return test_pki().key_pem; },
         "",
         {"doc.crt", "not an X.509 certificate"}},
        {"jpeg_as_certificate",
         [](const fs::path& d) { return write(d / "photo.cer", JPEG_BYTES); },
         [](const fs::path&) { return test_pki().key_pem; },
         "",
         {"photo.cer", "not an X.509 certificate"}},
        {"pem_armour_around_garbage",
         [](const fs::path& d) { return write(d / "garbage.pem", PEM_GARBAGE); },
         [](const fs::path&) { return test_pki().key_pem; },
         "",
         {"garbage.pem", "damaged PEM certificate"}},
        {"random_key",
         cert_pem,
         [](const fs::path& d) { return random_file(d / "random.key", 1200); },
         "",
         {"random.key", "not a private key"}},
        {"pem_armour_around_garbage_key",
         cert_pem,
         [](const fs::path& d) { return write(d / "garbage-key.pem", KEY_PEM_GARBAGE); },
         "",
         {"garbage-key.pem", "not a private key"}},
        {"certificate_as_key",
         cert_pem,
         [](const fs::path&) { return test_pki().cert_pem; },
         "",
         {"not a private key"}},

        // Certificate plus key: missing path, passwords, wrong key.
        {"pem_without_key_path",
         cert_pem,
         no_key_in,
         "",
         {"For PEM certificate you must specify the private key path (.pem)"}},
        {"bin_with_pem_without_key_path",
         [](const fs::path&) { return fixtures().bin_pem; },
         no_key_in,
         "",
         {"For PEM certificate you must specify the private key path (.pem)"}},
        {"encrypted_key_without_password",
         cert_pem,
         [](const fs::path&) { return test_pki().key_pem_encrypted; },
         "",
         {"signer.key.enc.pem", "encrypted"}},
        {"encrypted_key_wrong_password",
         cert_pem,
         [](const fs::path&) { return test_pki().key_pem_encrypted; },
         WRONG_PASSWORD,
         {"signer.key.enc.pem", "decrypt"}},
        {"traditional_encrypted_key_wrong_password",
         cert_pem,
         [](const fs::path&) { return fixtures().key_traditional_enc; },
         WRONG_PASSWORD,
         {"trad-enc.pem", "decrypt"}},
        {"encrypted_der_key_without_password",
         [](const fs::path&) { return fixtures().cer_der; },
         [](const fs::path&) { return fixtures().key_der_encrypted; },
         "",
         {"enc.der", "encrypted"}},
        {"encrypted_der_key_wrong_password",
         [](const fs::path&) { return fixtures().cer_der; },
         [](const fs::path&) { return fixtures().key_der_encrypted; },
         WRONG_PASSWORD,
         {"enc.der", "decrypt"}},
        {"key_of_another_certificate",
         cert_pem,
         [](const fs::path&) { return test_pki(KeyType::EcP256, "Other Signer").key_pem; },
         "",
         {"does not belong to the certificate"}},
        {"key_of_another_rsa_certificate",
         cert_pem,
         [](const fs::path&) { return test_pki(KeyType::Rsa2048, "Other Signer").key_pem; },
         "",
         {"does not belong to the certificate"}},
    };
}

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class CredentialsReject : public ::testing::TestWithParam<BadCase> {};

TEST_P(CredentialsReject, FailsWithAReadableMessage) {
    const BadCase& c = GetParam();
    TempDir dir;
    const fs::path cert = c.cert(dir.path());
    const std::optional<fs::path> key = c.key(dir.path());
    const std::string message = construction_error(cert, key, c.password);

    ASSERT_FALSE(message.empty()) << "construction succeeded";
    for (const auto& part : c.expected)
        EXPECT_NE(message.find(part), std::string::npos)
            << "\"" << part << "\" not in: " << message;
    if (c.starts_with_p12_prefix) {
        EXPECT_EQ(message.rfind(P12_PASSWORD_PREFIX, 0), 0u) << message;
    } else {
        EXPECT_EQ(message.find("Failed to load P12 file"), std::string::npos) << message;
    }
    // One sentence, not a dump of OpenSSL's error queue, and never the password.
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_FALSE(looks_like_openssl_queue_dump(message)) << message;
    if (c.password.size() > 3) {
        EXPECT_EQ(message.find(c.password), std::string::npos) << message;
    }
    RecordProperty("message", message);
}

INSTANTIATE_TEST_SUITE_P(Credentials, CredentialsReject, ::testing::ValuesIn(bad_cases()),
                         [](const auto& test) { return test.param.name; });

// A PKCS#12 file whose integrity check uses a digest nobody knows: that is an
// unsupported file, not a wrong password, whether or not one was typed.
TEST(Credentials, UnsupportedPkcs12AlgorithmIsNotAPasswordProblem) {
    TempDir dir;
    std::string bytes = testsupport::read_file(test_pki().p12);
    const std::string sha256_oid("\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01", 11);
    const auto at = bytes.rfind(sha256_oid);
    ASSERT_NE(at, std::string::npos);
    bytes[at + sha256_oid.size() - 1] = '\x7f'; // 2.16.840.1.101.3.4.2.127
    const fs::path p12 = write(dir / "odd-mac.p12", bytes);

    for (const std::string password : {"secret", ""}) {
        const std::string message = construction_error(p12, std::nullopt, password);
        EXPECT_NE(message.find("not supported"), std::string::npos) << message;
        EXPECT_EQ(message.find("Failed to load P12 file"), std::string::npos) << message;
        EXPECT_EQ(message.find("password"), std::string::npos) << message;
    }
}

TEST(Credentials, EncryptedPkcs12WithAnUnknownCipherIsNotAPasswordProblem) {
    // Bags encrypted, no MAC; the key bag's PBES2 identifier is altered into
    // one that names no encryption scheme.
    TempDir dir;
    testsupport::run_openssl(dir.path(), "pkcs12 -export -nomac -inkey " + q(test_pki().key_pem) + " -in " +
                            q(test_pki().cert_pem) + " -passout pass:secret -out nomac.p12");
    std::string bytes = testsupport::read_file(dir / "nomac.p12");
    const std::string pbes2_oid("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x05\x0d", 11);
    std::size_t patched = 0;
    for (auto at = bytes.find(pbes2_oid); at != std::string::npos;
         at = bytes.find(pbes2_oid, at + 1)) {
        bytes[at + pbes2_oid.size() - 1] = '\x7e'; // 1.2.840.113549.1.5.126
        ++patched;
    }
    ASSERT_GT(patched, 0u);
    const fs::path p12 = write(dir / "odd-cipher.p12", bytes);
    const std::string message = construction_error(p12, std::nullopt, "secret");
    EXPECT_NE(message.find("not supported"), std::string::npos) << message;
    EXPECT_EQ(message.find("Failed to load P12 file"), std::string::npos) << message;
}

// The openssl command line refuses to bundle a key with a certificate that
// does not match it, so this file is made through the library.
TEST(Credentials, Pkcs12KeyWithoutItsCertificateIsAMismatch) {
    const TestPki& rsa = test_pki();
    const TestPki& other = test_pki(KeyType::EcP256, "Other Signer");
    TempDir dir;

    pdfsign::BioPtr key_bio(BIO_new_file(other.key_pem.c_str(), "r"));
    pdfsign::BioPtr cert_bio(BIO_new_file(rsa.cert_pem.c_str(), "r"));
    ASSERT_TRUE(key_bio && cert_bio);
    pdfsign::EvpPkeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    pdfsign::X509Ptr cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(key && cert);
    STACK_OF(X509)* others = sk_X509_new_null();
    ASSERT_NE(others, nullptr);
    sk_X509_push(others, cert.get());
    PKCS12* p12 = PKCS12_create("secret", nullptr, key.get(), nullptr, others, 0, 0, 0, 0, 0);
    sk_X509_free(others);
    ASSERT_NE(p12, nullptr);
    pdfsign::BioPtr out(BIO_new_file((dir / "mismatch.p12").c_str(), "wb"));
    ASSERT_TRUE(out);
    EXPECT_EQ(i2d_PKCS12_bio(out.get(), p12), 1);
    PKCS12_free(p12);
    out.reset();

    const std::string message = construction_error(dir / "mismatch.p12", std::nullopt, "secret");
    EXPECT_NE(message.find("does not belong"), std::string::npos) << message;
}

// ---------------------------------------------------------------------------
// Wrong key passwords

// About one wrong password in 250 decrypts to bytes whose padding checks out.
// OpenSSL's decoders then only say "unsupported", which must still come out
// as a wrong password, never as an unsupported algorithm. So: many tries.
TEST(Credentials, EveryWrongKeyPasswordIsReportedAsSuch) {
    const TestPki& rsa = test_pki();
    // One PBKDF2 iteration keeps the many tries fast; the padding odds do
    // not depend on the key derivation.
    TempDir dir;
    testsupport::run_openssl(dir.path(), "pkcs8 -topk8 -v2 aes-256-cbc -iter 1 -outform DER -passout pass:secret -in " +
                            q(rsa.key_pem) + " -out fast.der");
    testsupport::run_openssl(dir.path(), "pkcs8 -topk8 -v2 aes-128-cbc -iter 1 -passout pass:secret -in " + q(rsa.key_pem) +
                            " -out fast.pem");
    const std::pair<const char*, fs::path> keys[] = {
        {"DER PKCS#8", dir / "fast.der"},
        {"PEM PKCS#8", dir / "fast.pem"},
        {"traditional PEM", fixtures().key_traditional_enc},
    };
    constexpr int TRIES = 500;
    for (const auto& [form, key] : keys) {
        int reported = 0;
        for (int i = 0; i < TRIES; ++i) {
            const std::string password = "wrong-" + std::to_string(i);
            const std::string message = construction_error(rsa.cert_pem, key, password);
            const bool as_wrong_password = message.find("bad decrypt (wrong password?)") != std::string::npos &&
                                           message.find("not supported") == std::string::npos;
            if (!as_wrong_password && ++reported <= 3)
                ADD_FAILURE() << form << ", password " << password << ": " << message;
        }
        EXPECT_EQ(reported, 0) << form << ": " << reported << " of " << TRIES << " misreported";
    }
}

// ---------------------------------------------------------------------------
// Keys and certificates that cannot make a signature validators accept

std::string day_text(std::time_t t) {
    char buf[16];
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

struct CertificateCase {
    std::string name;
    testsupport::CertificateRequest request;
    std::string expected; // the whole message; empty: loads
};

const std::string SIGNER_BASICS = "basicConstraints = critical, CA:FALSE\n";

std::vector<CertificateCase> certificate_cases() {
    const auto request = [](std::string cn, std::string start, std::string end, std::string extensions) {
        testsupport::CertificateRequest s;
        s.common_name = std::move(cn);
        s.start_date = std::move(start);
        s.end_date = std::move(end);
        s.extensions = SIGNER_BASICS + extensions;
        return s;
    };
    const std::string ku = "keyUsage = critical, digitalSignature, nonRepudiation\n";
    return {
        {"expired", request("Old Signer", "20200101000000Z", "20250301000000Z", ku),
         "The certificate \"Old Signer\" expired on 2025-03-01 and can no longer sign"},
        {"not_yet_valid", request("Future Signer", "20990101000000Z", "20991231000000Z", ku),
         "The certificate \"Future Signer\" is not valid until 2099-01-01 00:00:00 UTC"},
        {"key_encipherment_only", request("Wrong Usage", "", "", "keyUsage = critical, keyEncipherment\n"),
         "The certificate \"Wrong Usage\" is not meant for signing documents (key usage)"},
        {"certificate_signing_only", request("CA Usage", "", "", "keyUsage = critical, keyCertSign\n"),
         "The certificate \"CA Usage\" is not meant for signing documents (key usage)"},
        {"server_auth_eku", request("Web Server", "", "", ku + "extendedKeyUsage = serverAuth, clientAuth\n"),
         "The certificate \"Web Server\" is not meant for signing documents (extended key usage)"},
        {"time_stamping_eku", request("Stamper", "", "", ku + "extendedKeyUsage = critical, timeStamping\n"),
         "The certificate \"Stamper\" is not meant for signing documents (extended key usage)"},
        {"no_key_usage_at_all", request("Plain", "", "", ""), ""},
        {"non_repudiation_only", request("Signer", "", "", "keyUsage = critical, nonRepudiation\n"), ""},
        {"digital_signature_only", request("Signer", "", "", "keyUsage = digitalSignature\n"), ""},
        {"email_protection", request("Signer", "", "", ku + "extendedKeyUsage = emailProtection, clientAuth\n"),
         ""},
        {"code_signing", request("Signer", "", "", ku + "extendedKeyUsage = codeSigning\n"), ""},
        {"any_extended_key_usage", request("Signer", "", "", ku + "extendedKeyUsage = anyExtendedKeyUsage\n"), ""},
        {"adobe_authentic_documents", request("Signer", "", "", ku + "extendedKeyUsage = 1.2.840.113583.1.1.5\n"), ""},
        {"microsoft_document_signing",
         request("Signer", "", "", ku + "extendedKeyUsage = serverAuth, 1.3.6.1.4.1.311.10.3.12\n"), ""},
        {"valid_until_tomorrow",
         request("Signer", "", testsupport::openssl_ca_date(std::time(nullptr) + 24 * 3600), ku), ""},
    };
}

void PrintTo(const CertificateCase& c, std::ostream* os) {
    *os << c.name;
}

class CredentialsCertificate : public ::testing::TestWithParam<CertificateCase> {};

TEST_P(CredentialsCertificate, OnlyCertificatesMeantForSigningLoad) {
    const CertificateCase& c = GetParam();
    const TestPki& ec = test_pki(KeyType::EcP256);
    TempDir dir;
    const fs::path cert = testsupport::issue_certificate(ec, dir.path(), c.request);
    EXPECT_EQ(construction_error(cert, ec.key_pem, ""), c.expected);

    // The PKCS#12 form goes through the same checks.
    testsupport::run_openssl(dir.path(), "pkcs12 -export -inkey " + q(ec.key_pem) + " -in " + q(cert) +
                            " -passout pass:secret -out signer.p12");
    EXPECT_EQ(construction_error(dir / "signer.p12", std::nullopt, "secret"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Credentials, CredentialsCertificate, ::testing::ValuesIn(certificate_cases()),
                         [](const auto& test) { return test.param.name; });

TEST(Credentials, ExpiryDateInTheMessageIsTheCertificatesLastDay) {
    const TestPki& ec = test_pki(KeyType::EcP256);
    TempDir dir;
    testsupport::CertificateRequest request;
    request.common_name = "Just Expired";
    request.start_date = "20200101000000Z";
    const std::time_t yesterday = std::time(nullptr) - 24 * 3600;
    request.end_date = testsupport::openssl_ca_date(yesterday);
    const fs::path cert = testsupport::issue_certificate(ec, dir.path(), request);
    EXPECT_EQ(construction_error(cert, ec.key_pem, ""),
              "The certificate \"Just Expired\" expired on " + day_text(yesterday) + " and can no longer sign");
}

// Keys of a type or curve some validators cannot check are refused when the
// credential loads, not when the signature is made.
TEST(Credentials, UnsupportedKeyTypesAreRefusedAtOnce) {
    const TestPki& ec = test_pki(KeyType::EcP256);
    TempDir dir;
    struct Case {
        const char* file;
        const char* genpkey;
        const char* expected;
    };
    const Case cases[] = {
        {"ed25519.pem", "-algorithm ED25519", "Private keys of type ED25519 are not supported"},
        {"p521.pem", "-algorithm EC -pkeyopt ec_paramgen_curve:P-521",
         "The private key is an ECDSA key on the curve secp521r1, which is not supported; use P-256 or P-384"},
        {"pss.pem", "-algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048",
         "The private key is restricted to RSA-PSS signatures, which are not supported"},
    };
    for (const Case& c : cases) {
        testsupport::run_openssl(dir.path(), std::string("genpkey ") + c.genpkey + " -out " + c.file);
        testsupport::CertificateRequest request;
        request.key = dir / c.file;
        const fs::path cert = testsupport::issue_certificate(ec, dir.path(), request);
        const std::string message = construction_error(cert, dir / c.file, "");
        EXPECT_EQ(message.rfind(c.expected, 0), 0u) << c.file << ": " << message;

        testsupport::run_openssl(dir.path(), "pkcs12 -export -inkey " + std::string(c.file) + " -in " + q(cert) +
                                " -passout pass:secret -out " + c.file + ".p12");
        const std::string p12_message = construction_error(dir / (std::string(c.file) + ".p12"), std::nullopt, "secret");
        EXPECT_EQ(p12_message, message) << c.file;
    }
}

} // namespace
