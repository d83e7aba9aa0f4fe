// Which identities of a card or the keychain can sign, and which one is
// chosen to begin with; the module paths kept in the settings; keychain
// references.
#include "keychain_identities.h"
#include "settings.h"
#include "signing_identities.h"

#include "test_support.h"
#include "tsa_fixture.h"

#include "pdfsign/error.h"

#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace fs = std::filesystem;
using quillora::IdentityChoices;
using quillora::SigningIdentity;

namespace {

// Reads the first PEM certificate from a file. An unopenable file yields null without calling the
// PEM reader, and unreadable PEM yields null as well.
pdfsign::X509Ptr load_pem(const fs::path& path) {
    pdfsign::BioPtr bio(BIO_new_file(path.c_str(), "r"));
    return pdfsign::X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// One certificate to issue: common name, validity start and end as generalized-time strings (empty
// when not given), and extension lines.
struct Made {
    std::string cn, start, end, extensions;
};

// Certificates made once for the suite, by common name.
class IdentityChoicesTest : public testing::Test {
  protected:
    // Issues the five certificates once for the whole suite into a temporary folder, keyed by
    // common name in paths(). Each is marked as not a CA and differs only in validity and key
    // usage.
    static void SetUpTestSuite() {
        // Allocated by hand so it lives across all tests of the suite; TearDownTestSuite deletes
        // it.
        dir_ = new testsupport::TempDir();
        const std::string basics = "basicConstraints = critical, CA:FALSE\n";
        const Made made[] = {
            {"Expired", "20200101000000Z", "20250301000000Z", "keyUsage = critical, digitalSignature, nonRepudiation\n"},
            {"Future", "20990101000000Z", "20991231000000Z", "keyUsage = critical, digitalSignature, nonRepudiation\n"},
            {"Encipher", "", "", "keyUsage = critical, keyEncipherment\n"},
            {"Authentication", "", "20400101000000Z", "keyUsage = critical, digitalSignature\n"},
            {"Qualified", "", "20400101000000Z", "keyUsage = critical, digitalSignature, nonRepudiation\n"},
        };
        for (const Made& m : made) {
            testsupport::CertificateRequest request;
            request.common_name = m.cn;
            request.start_date = m.start;
            request.end_date = m.end;
            request.extensions = basics + m.extensions;
            (*paths())[m.cn] = testsupport::issue_certificate(testsupport::test_pki(), dir_->path(), request);
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // A function-local static map, so it exists before SetUpTestSuite fills it.
    static std::map<std::string, fs::path>* paths() {
        static std::map<std::string, fs::path> p;
        return &p;
    }
    // A card identity for one issued certificate. The reference is a pkcs11 URI naming the object
    // by common name, and the token label is Card. key_missing marks an identity without a private
    // key. at() throws for an unknown name.
    static SigningIdentity identity(const std::string& cn, bool key_missing = false) {
        SigningIdentity id;
        id.reference = "pkcs11:serial=1234;object=" + cn;
        id.token_label = "Card";
        id.certificate = load_pem(paths()->at(cn));
        id.key_missing = key_missing;
        return id;
    }
    static testsupport::TempDir* dir_;
};
testsupport::TempDir* IdentityChoicesTest::dir_ = nullptr;

} // namespace

// Each certificate is offered alone. The reason is empty exactly when the row is usable, and only
// then is the single row preselected. Qualified appears twice to show that only the missing key
// changes its outcome.
TEST_F(IdentityChoicesTest, RowsSayWhyACertificateCannotSign) {
    struct Case {
        std::string cn;
        bool key_missing;
        std::string en, cs;
    } cases[] = {
        {"Expired", false, "Expired on 2025-03-01", "Platnost vypršela 2025-03-01"},
        {"Future", false, "Not valid until 2099-01-01", "Platný až od 2099-01-01"},
        {"Encipher", false, "Not meant for signing (key usage)", "Není určen k podepisování (použití klíče)"},
        {"Qualified", true, "No private key", "Chybí privátní klíč"},
        {"Qualified", false, "", ""},
    };
    for (const Case& c : cases) {
        std::vector<SigningIdentity> ids;
        ids.push_back(identity(c.cn, c.key_missing));
        // Pairs each language with its expected reason, so every case runs once in English and
        // once in Czech.
        for (const auto& [language, reason] : {std::pair{"en", c.en}, std::pair{"cs", c.cs}}) {
            const IdentityChoices choices = quillora::identity_choices(ids, std::time(nullptr), language);
            ASSERT_EQ(choices.rows.size(), 1u);
            const auto& row = choices.rows[0];
            SCOPED_TRACE(c.cn + " " + language);
            EXPECT_EQ(row.reason, reason);
            EXPECT_EQ(row.usable, reason.empty());
            EXPECT_EQ(row.subject, c.cn);
            // All certificates come from the test PKI's intermediate, so every row shows the same
            // issuer.
            EXPECT_EQ(row.issuer, "Quillora Test Intermediate CA");
            EXPECT_EQ(row.location, "Card");
            EXPECT_EQ(choices.preselected.has_value(), reason.empty());
        }
    }
}

// Expired cannot sign, Authentication can but lacks nonRepudiation, and Qualified can and has it.
// The usable non-repudiation row, index 2, is preselected.
TEST_F(IdentityChoicesTest, TheValidNonRepudiationCertificateIsPreselected) {
    std::vector<SigningIdentity> ids;
    ids.push_back(identity("Expired"));
    ids.push_back(identity("Authentication"));
    ids.push_back(identity("Qualified"));
    const auto now = std::time(nullptr);
    IdentityChoices choices = quillora::identity_choices(ids, now, "en");
    ASSERT_EQ(choices.rows.size(), 3u);
    EXPECT_EQ(choices.preselected, std::optional<std::size_t>(2));
    EXPECT_EQ(choices.rows[2].valid_until, "2040-01-01");
    // The usages are joined by a comma without a space.
    EXPECT_EQ(choices.rows[2].key_usage, "nonRepudiation,digitalSignature");
    EXPECT_TRUE(choices.rows[2].non_repudiation);
    EXPECT_FALSE(choices.rows[1].non_repudiation);

    // The one chosen before wins while it can sign; an unusable one does not.
    choices = quillora::identity_choices(ids, now, "en", ids[1].reference);
    EXPECT_EQ(choices.preselected, std::optional<std::size_t>(1));
    choices = quillora::identity_choices(ids, now, "en", ids[0].reference);
    EXPECT_EQ(choices.preselected, std::optional<std::size_t>(2));

    // Without a non-repudiation certificate the first usable one.
    ids.pop_back();
    choices = quillora::identity_choices(ids, now, "en");
    EXPECT_EQ(choices.preselected, std::optional<std::size_t>(1));

    // The keychain is named as a place of its own.
    ids[1].in_keychain = true;
    EXPECT_EQ(quillora::identity_choices(ids, now, "cs").rows[1].location, "Klíčenka");
}

// Modules are kept in the settings file under HOME, which is swapped for a temporary folder and
// restored at the end. Adding a path already listed changes nothing, order of first addition is
// kept, and other keys such as language stay beside the list.
TEST(ConfiguredPkcs11Modules, KeptInTheSettingsOnceEachInOrder) {
    testsupport::TempDir home;
    const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home.path().c_str(), 1);
    quillora::save_settings({{"language", "cs"}});
    EXPECT_TRUE(quillora::configured_pkcs11_modules().empty());
    quillora::add_configured_pkcs11_module("/opt/card/libcard.so");
    quillora::add_configured_pkcs11_module("/usr/lib/other.so");
    quillora::add_configured_pkcs11_module("/opt/card/libcard.so");
    EXPECT_EQ(quillora::configured_pkcs11_modules(),
              (std::vector<fs::path>{"/opt/card/libcard.so", "/usr/lib/other.so"}));
    // The exact text of the settings file is pinned, key order and spacing included.
    EXPECT_EQ(testsupport::read_file(home.path() / ".quillora_settings"),
              R"({"language": "cs", "pkcs11_modules": ["/opt/card/libcard.so", "/usr/lib/other.so"]})");
    // A hand-edited value of the wrong type is no list.
    quillora::save_settings({{"pkcs11_modules", "/opt/card/libcard.so"}});
    EXPECT_TRUE(quillora::configured_pkcs11_modules().empty());
    setenv("HOME", old_home.c_str(), 1);
}

// A keychain reference is "keychain:sha256=" followed by 64 hex digits, the 32-byte SHA-256 of the
// certificate's DER. Parsing returns those 32 bytes.
TEST(KeychainReference, NamesTheCertificateBySha256) {
    const auto cert = load_pem(testsupport::test_pki().cert_pem);
    const std::string reference = quillora::keychain_reference(cert.get());
    ASSERT_EQ(reference.size(), std::string("keychain:sha256=").size() + 64);
    EXPECT_TRUE(quillora::is_keychain_reference(reference));
    const auto digest = quillora::parse_keychain_reference(reference);
    unsigned char expected[32];
    unsigned int length = 0;
    X509_digest(cert.get(), EVP_sha256(), expected, &length);
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), expected));
    // Upper-case hex names the same certificate.
    std::string upper = reference;
    // Index 16 is just past the 16-character prefix, so only the hex digits are upper-cased.
    for (std::size_t i = 16; i < upper.size(); ++i)
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    EXPECT_EQ(quillora::parse_keychain_reference(upper), digest);
    // Each of these throws pdfsign::Error: too few digits, another digest name before valid
    // digits, and a last character that is not hex.
    for (const std::string& bad : std::vector<std::string>{"keychain:sha256=12", "keychain:sha1=" + reference.substr(16),
                                  reference.substr(0, reference.size() - 1) + "g"})
        EXPECT_THROW(quillora::parse_keychain_reference(bad), pdfsign::Error) << bad;
#ifndef __APPLE__
    // Off macOS, keychain identities are unsupported and opening a signer throws TokenNotFound.
    // ADD_FAILURE runs only if no exception came.
    EXPECT_FALSE(quillora::keychain_identities_supported());
    try {
        (void)quillora::open_keychain_signer(reference);
        ADD_FAILURE() << "a keychain signer off macOS";
    } catch (const pdfsign::Error& error) {
        EXPECT_EQ(error.kind(), pdfsign::ErrorKind::TokenNotFound);
    }
#endif
}
