// Keys on PKCS#11 tokens: SoftHSM2 tokens made for the run, signed with
// through PDFSigner and quillora-sign, every output through the verifiers.
#include "pdf_fixtures.h"
#include "softhsm_tokens.h"
#include "test_support.h"

#include "signer.h"
#include "token_credentials.h"

#include "pdfsign/crypto/pkcs11.h"

#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Both tokens use this PIN; the two labels are the token names, which appear percent-encoded in
// URIs.
const std::string kPin = "123456";
const std::string kCard = "Quillora Card";
const std::string kSecond = "Second Token";

// The RSA and EC identities go on the card and the third goes on the second token, so each
// verification uses the matching certificate chain.
const TestPki& rsa_pki() { return test_pki(KeyType::Rsa2048, "Jan Novák RSA"); }
const TestPki& ec_pki() { return test_pki(KeyType::EcP256, "Jan Novák EC"); }
const TestPki& second_pki() { return test_pki(KeyType::Rsa2048, "Second Token Signer"); }

// Runs the command-line binary named by QUILLORA_SIGN_BIN through the shell, feeding stdin_text to
// it.
CommandResult cli(const std::string& args, const std::string& stdin_text = {}) {
    return run_command_with_input(shell_quote(QUILLORA_SIGN_BIN) + " " + args, stdin_text);
}

// Sets HOME for this one command only, so the binary reads its settings file from the given
// directory.
CommandResult cli_in_home(const fs::path& home, const std::string& args) {
    return run_command_with_input("HOME=" + shell_quote(home.string()) + " " + shell_quote(QUILLORA_SIGN_BIN) + " " + args, {});
}

std::string module_option() { return "--pkcs11-module " + shell_quote(SoftHsmTokens::module().string()); }

// Page index 0 at x 50, y 50; the other fields keep their defaults.
quillora::SignaturePosition position() {
    quillora::SignaturePosition p;
    p.page = 0;
    p.x = 50;
    p.y = 50;
    return p;
}

// One card with an RSA and an EC identity that share a label, and the
// intermediate CA certificates of both; a second token with one identity.
class SignPkcs11 : public testing::Test {
  protected:
    // Builds the tokens once per suite, and only if SoftHSM2 is present; otherwise tokens_ stays
    // null and SetUp skips every test. Tokens are added before anything is stored on them by
    // label. The two card identities share one object label and differ only by id, and the
    // intermediates are stored as certificates without keys.
    static void SetUpTestSuite() {
        if (!SoftHsmTokens::available())
            return;
        tokens_ = new SoftHsmTokens();
        card_serial_ = new std::string(tokens_->add_token(kCard, kPin));
        second_serial_ = new std::string(tokens_->add_token(kSecond, kPin));
        tokens_->add_identity(kCard, kPin, rsa_pki().key_pem, rsa_pki().cert_pem, "01", "Jan Novak");
        tokens_->add_identity(kCard, kPin, ec_pki().key_pem, ec_pki().cert_pem, "02", "Jan Novak");
        tokens_->add_certificate(kCard, kPin, rsa_pki().intermediate_cert, "a1", "RSA Intermediate");
        tokens_->add_certificate(kCard, kPin, ec_pki().intermediate_cert, "a2", "EC Intermediate");
        tokens_->add_identity(kSecond, kPin, second_pki().key_pem, second_pki().cert_pem, "01", "Second");
    }
    // Frees what SetUpTestSuite allocated; deleting a null pointer does nothing, which covers the
    // case where SoftHSM2 was missing.
    static void TearDownTestSuite() {
        delete tokens_;
        delete card_serial_;
        delete second_serial_;
        tokens_ = nullptr;
    }
    void SetUp() override {
        if (!tokens_)
            GTEST_SKIP() << "SoftHSM2 or pkcs11-tool is not installed (scripts/install-deps)";
    }
    // The id is one hex byte, so card_uri("01") gives "pkcs11:token=Quillora%20Card;id=%01", with
    // the label's space percent-encoded.
    static std::string card_uri(const std::string& id) { return "pkcs11:token=Quillora%20Card;id=%" + id; }

    static SoftHsmTokens* tokens_;
    static std::string* card_serial_;
    static std::string* second_serial_;
};
SoftHsmTokens* SignPkcs11::tokens_ = nullptr;
std::string* SignPkcs11::card_serial_ = nullptr;
std::string* SignPkcs11::second_serial_ = nullptr;

} // namespace

// Parsing decodes %20 to a space, %3B to ';' and the id escapes to raw bytes. Attributes the URI
// does not mention stay empty.
TEST(SignPkcs11Uri, ParsesTheAttributesThatNameATokenAndAnObject) {
    const pdfsign::Pkcs11Uri u =
        pdfsign::parse_pkcs11_uri("pkcs11:token=My%20Card;serial=0123abc;object=Jan%3BNovak;id=%01%a2;type=cert");
    EXPECT_EQ(u.token, "My Card");
    EXPECT_EQ(u.serial, "0123abc");
    EXPECT_EQ(u.object, "Jan;Novak");
    EXPECT_EQ(u.id, (std::vector<unsigned char>{0x01, 0xa2}));
    EXPECT_FALSE(u.manufacturer);
    EXPECT_FALSE(pdfsign::parse_pkcs11_uri("pkcs11:").token);

    // Formatting percent-encodes ';' and the space in the label and writes each id byte as %XX;
    // the round trip recovers the label.
    const std::string formatted = pdfsign::format_pkcs11_uri("A;B C", "77", {0x01, 0x41});
    EXPECT_EQ(formatted, "pkcs11:token=A%3BB%20C;serial=77;id=%01%41");
    EXPECT_EQ(pdfsign::parse_pkcs11_uri(formatted).token, "A;B C");

    // These are refused: a file path, a bad hex escape, a truncated escape, an attribute without
    // '=', and a query carrying a PIN. Each must throw pdfsign::Error without repeating the PIN,
    // and any other exception type fails the test.
    for (const char* bad : {"/home/x.p12", "pkcs11:token=%zz", "pkcs11:id=%0", "pkcs11:token",
                                  "pkcs11:token=a?pin-value=1234"}) {
        try {
            pdfsign::parse_pkcs11_uri(bad);
            ADD_FAILURE() << bad;
        } catch (const pdfsign::Error& e) {
            EXPECT_EQ(std::string(e.what()).find("1234"), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(quillora::is_token_reference("pkcs11:id=%01"));
    EXPECT_FALSE(quillora::is_token_reference("cert.p12"));
}

// Listing needs no PIN and reports only certificates with a key, so the two intermediates on the
// card are left out. Each URI names the token label, its serial and the id.
TEST_F(SignPkcs11, ListsEveryUsableCertificateWithoutAPin) {
    const pdfsign::Pkcs11Modules modules({SoftHsmTokens::module()}, false);
    const auto identities = modules.identities();
    ASSERT_EQ(identities.size(), 3u); // the intermediate CAs are left out
    std::vector<std::string> uris;
    for (const auto& i : identities)
        uris.push_back(i.uri);
    for (const std::string& want : {"pkcs11:token=Quillora%20Card;serial=" + *card_serial_ + ";id=%01",
                                   "pkcs11:token=Quillora%20Card;serial=" + *card_serial_ + ";id=%02",
                                   "pkcs11:token=Second%20Token;serial=" + *second_serial_ + ";id=%01"})
        EXPECT_NE(std::find(uris.begin(), uris.end(), want), uris.end()) << want;

    // The command line prints one line per identity: the URI, the subject, the issuer and
    // key-usage text, separated by tabs.
    const CommandResult r = cli("--list-certificates " + module_option());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
    EXPECT_NE(r.out.find("pkcs11:token=Quillora%20Card;serial=" + *card_serial_ + ";id=%02\tC = CZ, O = Quillora Tests, CN = Jan Novák EC\t"
                         "C = CZ, O = Quillora Tests, CN = Quillora Test Intermediate CA\t"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("nonRepudiation"), std::string::npos) << r.out;
}

TEST_F(SignPkcs11, SignsThroughTheEngineWithRsaAndEcKeys) {
    struct Case {
        std::string uri;
        const TestPki& pki;
    };
    const std::vector<Case> cases = {
        {card_uri("01"), rsa_pki()},
        {card_uri("02"), ec_pki()},
        {"pkcs11:serial=" + *second_serial_ + ";id=%01", second_pki()},
    };
    for (const auto& c : cases) {
        TempDir d;
        const fs::path in = write_pdf(d / "in.pdf", make_pdf({}));
        // A token URI with its PIN, language "en" and the module list builds a signer backed by
        // the token rather than by a file.
        const quillora::PDFSigner signer(c.uri, std::nullopt, kPin, std::nullopt, "en", {SoftHsmTokens::module()});
        ASSERT_NE(signer.token_signer(), nullptr);
        // The chain comes from the token: its intermediate CA.
        EXPECT_EQ(signer.token_signer()->chain().size(), c.uri.find("serial") == std::string::npos ? 1u : 0u);
        ASSERT_TRUE(signer.sign_with_visible_signature(in, d / "out.pdf", position())) << c.uri;
        const SignatureReport rep = verify_with_oracles(d / "out.pdf", c.pki);
        EXPECT_EQ(rep.valid, 1) << c.uri << rep.problems;
        EXPECT_EQ(rep.cms_verified, 1) << c.uri << rep.problems;
        EXPECT_TRUE(rep.qpdf_check_ok) << c.uri;
    }
}

TEST_F(SignPkcs11, SignsThroughTheCommandLine) {
    TempDir d;
    const fs::path in = write_pdf(d / "in.pdf", make_pdf({}));
    write_file(d / "pin.txt", kPin + "\n");
    // The command line numbers pages from 1, so --page 1 is the same page as index 0 in the
    // library. The PIN arrives on stdin here and from a file with a trailing newline below.
    const CommandResult rsa = cli(shell_quote(in.string()) + " --cert " + shell_quote(card_uri("01")) + " " +
                                      module_option() + " --password-stdin --page 1 --x 10 --y 10 --output " +
                                      shell_quote((d / "rsa.pdf").string()),
                                  kPin);
    ASSERT_EQ(rsa.exit_code, 0) << rsa.out << rsa.err;
    EXPECT_EQ(verify_with_oracles(d / "rsa.pdf", rsa_pki()).valid, 1);

    const CommandResult ec = cli(shell_quote(in.string()) + " --cert " +
                                 shell_quote("pkcs11:serial=" + *card_serial_ + ";id=%02") + " " + module_option() +
                                 " --password-file " + shell_quote((d / "pin.txt").string()) +
                                 " --page 1 --x 10 --y 10 --output " + shell_quote((d / "ec.pdf").string()));
    ASSERT_EQ(ec.exit_code, 0) << ec.out << ec.err;
    const SignatureReport rep = verify_with_oracles(d / "ec.pdf", ec_pki());
    EXPECT_EQ(rep.valid, 1) << rep.problems;
    EXPECT_EQ(rep.cms_verified, 1) << rep.problems;
}

#if defined(__linux__) // LD_DEBUG is glibc's
// The driver is loaded when a run names it; test_sign_cli_loading.cpp has
// the runs that must not load any.
TEST_F(SignPkcs11, ListingLoadsTheDriverItIsGiven) {
    // With LD_DEBUG=files, glibc's loader writes each shared object it loads to stderr, where
    // loaded_objects picks the names up.
    const CommandResult r = run_command_with_input(
        "LD_DEBUG=files " + shell_quote(QUILLORA_SIGN_BIN) + " --list-certificates " + module_option(), {});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Quillora%20Card"), std::string::npos) << r.out;
    const std::vector<std::string> loaded = loaded_objects(r.err);
    EXPECT_TRUE(loads(loaded, SoftHsmTokens::module().filename().string())) << r.err;
    EXPECT_TRUE(loads(loaded, "libp11-kit.so")) << r.err;
}
#endif

TEST_F(SignPkcs11, RefusesWithAReasonTheUserCanActOn) {
    TempDir d;
    // A text file with a .so name makes the module loader fail.
    write_file(d / "not-a-module.so", "just text\n");
    struct Case {
        std::string uri;
        std::string pin;
        std::vector<fs::path> modules;
        pdfsign::ErrorKind kind;
        std::string says;
    };
    const std::vector<Case> cases = {
        {card_uri("01"), "654321", {SoftHsmTokens::module()}, pdfsign::ErrorKind::WrongPin, "Wrong PIN for the token \"Quillora Card\""},
        {card_uri("01"), "", {SoftHsmTokens::module()}, pdfsign::ErrorKind::PinMissing, "needs its PIN"},
        {"pkcs11:token=Quillora%20Card;object=Jan%20Novak", kPin, {SoftHsmTokens::module()},
         pdfsign::ErrorKind::Other, "matches 2 certificates"},
        {"pkcs11:token=No%20Such%20Card", kPin, {SoftHsmTokens::module()}, pdfsign::ErrorKind::TokenNotFound,
         "No certificate"},
        {card_uri("01"), kPin, {d / "not-a-module.so"}, pdfsign::ErrorKind::ModuleUnloadable,
         "The PKCS#11 module \"" + (d / "not-a-module.so").string() + "\" cannot be loaded: "},
        {card_uri("01"), kPin, {d / "missing.so"}, pdfsign::ErrorKind::ModuleUnloadable, "missing.so"},
    };
    for (const auto& c : cases) {
        try {
            quillora::PDFSigner signer(c.uri, std::nullopt, c.pin, std::nullopt, "en", c.modules);
            ADD_FAILURE() << c.uri << " opened";
        } catch (const quillora::SignerError& e) {
            // SoftHSM reports few tries left after any wrong PIN.
            const bool same = e.kind() == c.kind || (c.kind == pdfsign::ErrorKind::WrongPin &&
                                                     e.kind() == pdfsign::ErrorKind::WrongPinFewTriesLeft);
            EXPECT_TRUE(same) << c.uri << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            // An empty PIN is skipped because find("") returns 0 on any string, so the check could
            // never pass.
            if (!c.pin.empty()) {
                EXPECT_EQ(std::string(e.what()).find(c.pin), std::string::npos) << e.what();
            }
        }
    }

    // The command line says it too, and never echoes the PIN.
    const fs::path in = write_pdf(d / "in.pdf", make_pdf({}));
    // A wrong PIN on stdin must exit with 1, name the problem and never print the PIN, and no
    // signed file may appear where the test looks for one.
    const CommandResult r = cli(shell_quote(in.string()) + " --cert " + shell_quote(card_uri("02")) + " " +
                                    module_option() + " --password-stdin --page 1 --x 10 --y 10",
                                "987654");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Wrong PIN"), std::string::npos) << r.err;
    EXPECT_EQ((r.out + r.err).find("987654"), std::string::npos);
    EXPECT_FALSE(fs::exists(d / "in_signed.pdf"));

    // A token certificate given together with --key is a usage error, exit code 2.
    const CommandResult with_key = cli(shell_quote(in.string()) + " --cert " + shell_quote(card_uri("01")) +
                                       " --key k.pem --page 1 --x 10 --y 10");
    EXPECT_EQ(with_key.exit_code, 2) << with_key.err;

    const CommandResult bad_module = cli("--list-certificates --pkcs11-module " + shell_quote((d / "not-a-module.so").string()));
    EXPECT_EQ(bad_module.exit_code, 1);
    EXPECT_NE(bad_module.err.find("not-a-module.so"), std::string::npos) << bad_module.err;

    // Module paths added in the window (the settings file) are loaded too.
    write_file(d / ".quillora_settings",
               R"({"language": "en", "pkcs11_modules": [")" + (d / "kept-module.so").string() + R"("]})");
    const CommandResult kept = cli_in_home(d.path(), "--list-certificates");
    EXPECT_EQ(kept.exit_code, 1);
    EXPECT_NE(kept.err.find("kept-module.so"), std::string::npos) << kept.err;
    // A keychain: reference given together with --key is likewise refused as a usage error.
    const CommandResult keychain = cli_in_home(d.path(), shell_quote(in.string()) +
                                              " --cert keychain:sha256=" + std::string(64, 'a') +
                                              " --key k.pem --page 1 --x 10 --y 10");
    EXPECT_EQ(keychain.exit_code, 2) << keychain.err;
}

TEST(SignPkcs11States, SaysWhatTheTokenSaysAboutItsPin) {
    // One card holding the RSA test certificate; the module plays the state.
    TempDir d;
    // The fake module reads its one certificate in DER form from the file named by
    // FAKE_PKCS11_CERT, so the PEM certificate is converted first.
    run_openssl(d.path(), "x509 -in " + shell_quote(rsa_pki().cert_pem.string()) + " -outform DER -out cert.der");
    setenv("FAKE_PKCS11_CERT", (d / "cert.der").c_str(), 1);
    struct Case {
        const char* mode;
        pdfsign::ErrorKind kind;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"locked", pdfsign::ErrorKind::PinLocked, "The PIN of the token \"Fake Card\" is blocked; unblock it"},
        {"final-try", pdfsign::ErrorKind::WrongPinLastTry, "Wrong PIN for the token \"Fake Card\" (last try"},
        {"pinpad", pdfsign::ErrorKind::Cancelled, "Cancelled on the reader"},
        {"removed", pdfsign::ErrorKind::TokenRemoved, "was removed"},
    };
    for (const auto& c : cases) {
        // FAKE_PKCS11_MODE tells the fake module which PIN or token state to play for this case.
        setenv("FAKE_PKCS11_MODE", c.mode, 1);
        // Listing needs no PIN, whatever the PIN's state.
        const pdfsign::Pkcs11Modules modules({QUILLORA_FAKE_PKCS11}, false);
        ASSERT_EQ(modules.identities().size(), 1u) << c.mode;
        EXPECT_EQ(modules.identities()[0].uri, "pkcs11:token=Fake%20Card;serial=FAKE0001;id=%01");
        try {
            // Opening with a PIN must fail with the error kind for the mode, a message naming the
            // token's state, and no echo of the PIN.
            quillora::PDFSigner signer("pkcs11:serial=FAKE0001;id=%01", std::nullopt, "1234", std::nullopt, "en",
                                       {QUILLORA_FAKE_PKCS11});
            ADD_FAILURE() << c.mode << ": opened";
        } catch (const quillora::SignerError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.mode << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("1234"), std::string::npos) << e.what();
        }
    }
    // Both variables are removed so later tests do not load the fake module in a played state.
    unsetenv("FAKE_PKCS11_MODE");
    unsetenv("FAKE_PKCS11_CERT");
}
