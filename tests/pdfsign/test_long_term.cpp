// Long-term signatures against real services on 127.0.0.1: the material in
// the document security store is read back with qpdf and checked item by
// item with openssl, since no verifier at hand reads /DSS.
#include "ltv_fixture.h"
#include "pdf_fixtures.h"
#include "test_support.h"
#include "tsa_fixture.h"

#include "pdfsign/longterm/http.h"
#include "pdfsign/pdf/pdf_document.h"

#include <openssl/pem.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <set>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Runs the signing binary with args appended as given, so callers must quote paths themselves with
// q.
CommandResult quillora_sign(const std::string& args) {
    return run_command(shell_quote(QUILLORA_SIGN_BIN) + " " + args);
}

// Shell-quotes a path for the command lines built below.
std::string q(const fs::path& p) { return shell_quote(p.string()); }

// A signature value as the file holds it.
struct SignatureValue {
    std::string sub_filter;
    // Used as written to compute the /VRI key, because that key hashes all of /Contents, trailing
    // padding included.
    std::string contents; // raw bytes, padding included
    // The /ByteRange values: the offset and length of the bytes before /Contents, then the offset
    // and length of the bytes after it.
    std::array<unsigned long long, 4> range{};
};

// What the last catalog's /DSS holds, plus every signature field's value. When present is false,
// the three item lists and vri_keys stay empty.
struct Store {
    bool present = false;
    std::vector<std::string> certs, ocsps, crls;
    std::set<std::string> vri_keys;
    std::vector<SignatureValue> signatures;
};

// Opens the PDF with qpdf and reads the decoded stream data of each /Certs, /OCSPs and /CRLs item.
// It then collects the /VRI key names and, for each /Sig field with a dictionary value, its
// /SubFilter, /Contents and /ByteRange.
Store read_store(const fs::path& pdf) {
    Store s;
    QPDF doc;
    doc.processFile(pdf.string().c_str());
    auto stream_items = [](QPDFObjectHandle array, std::vector<std::string>& out) {
        // A missing key or one that is not an array contributes no items.
        if (!array.isArray())
            return;
        for (auto& item : array.aitems()) {
            auto data = item.getStreamData(qpdf_dl_all);
            out.emplace_back(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        }
    };
    QPDFObjectHandle dss = doc.getRoot().getKey("/DSS");
    s.present = dss.isDictionary();
    if (s.present) {
        stream_items(dss.getKey("/Certs"), s.certs);
        stream_items(dss.getKey("/OCSPs"), s.ocsps);
        stream_items(dss.getKey("/CRLs"), s.crls);
        // /VRI keys are PDF names; substr(1) drops the leading '/', leaving the hex digest that
        // upper_sha1 produces for comparison.
        if (dss.getKey("/VRI").isDictionary())
            for (auto& key : dss.getKey("/VRI").getKeys())
                s.vri_keys.insert(key.substr(1));
    }
    QPDFAcroFormDocumentHelper form(doc);
    for (auto& field : form.getFormFields()) {
        QPDFObjectHandle v = field.getValue();
        if (field.getFieldType() != "/Sig" || !v.isDictionary())
            continue;
        SignatureValue sig;
        sig.sub_filter = v.getKey("/SubFilter").getName();
        sig.contents = v.getKey("/Contents").getStringValue();
        for (int i = 0; i < 4; ++i)
            sig.range[static_cast<std::size_t>(i)] =
                static_cast<unsigned long long>(v.getKey("/ByteRange").getArrayItem(i).getIntValue());
        s.signatures.push_back(sig);
    }
    return s;
}

// /Certs items are DER, so each PEM certificate of the services is converted with openssl to
// compare byte for byte.
std::string der_of_pem(const fs::path& pem, const TempDir& work) {
    const fs::path out = work / (pem.filename().string() + ".der");
    run_openssl(work.path(), "x509 -in " + q(pem) + " -outform DER -out " + q(out));
    return read_file(out);
}

// openssl sha1 -r prints the hex digest first, 40 characters. They are uppercased to match the
// /VRI key form.
std::string upper_sha1(const fs::path& file) {
    const CommandResult r = run_command("openssl sha1 -r " + q(file));
    std::string hex = r.out.substr(0, 40);
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
    return hex;
}

// A certificate of the PKI and its issuer, both file names under the services' folder.
struct Covered {
    std::string cert;
    std::string issuer;
};

// Every check a B-LT (and B-LTA) output must pass, item by item.
void expect_long_term_material(const fs::path& pdf, const std::vector<Covered>& covered, bool by_ocsp,
                               std::size_t signatures, std::size_t doc_timestamps) {
    // The checks, in order: every needed certificate is in /Certs; each covered certificate has
    // verifying revocation data, by OCSP or by CRL; each signature has a /VRI entry and verifies
    // over its bytes; the CMS and time-stamp counts match; pdfsig and qpdf accept the file.
    const LtvServices& pki = ltv_services();
    TempDir work;
    const Store store = read_store(pdf);
    ASSERT_TRUE(store.present) << "no /DSS in the last catalog";

    // The certificates as one bundle, for openssl's untrusted lists.
    std::string bundle;
    // The bundle is built before any revocation check because every openssl call below takes it as
    // untrusted or CA material. An item openssl cannot read as a certificate ends the check.
    for (std::size_t i = 0; i < store.certs.size(); ++i) {
        const fs::path der = work / ("c" + std::to_string(i) + ".der");
        write_file(der, store.certs[i]);
        const CommandResult pem = run_command("openssl x509 -inform DER -in " + q(der));
        ASSERT_EQ(pem.exit_code, 0) << "a /Certs item is no certificate: " << pem.err;
        bundle += pem.out;
    }
    const fs::path certs_pem = work / "dsscerts.pem";
    write_file(certs_pem, bundle);

    // Both chains up to the root, and the responders.
    std::vector<std::string> needed = {"root.pem"};
    for (const auto& c : covered) {
        needed.push_back(c.cert);
        needed.push_back(c.issuer);
    }
    // OCSP answers are signed through a separate responder chain, so that chain must be stored as
    // well.
    if (by_ocsp)
        needed.insert(needed.end(), {"ocsp-int.pem", "ocsp-root.pem"});
    for (const auto& name : needed)
        EXPECT_NE(std::find(store.certs.begin(), store.certs.end(), der_of_pem(pki.file(name), work)),
                  store.certs.end())
            << name << " is missing from /Certs";

    // For each covered certificate, stored answers are tried in turn until one verifies against
    // the root, with the stored certificates as intermediates, and reports "good" for that
    // certificate. The seen text holds every attempt's output for the failure message.
    if (by_ocsp) {
        for (const auto& c : covered) {
            bool good = false;
            std::string seen;
            for (std::size_t i = 0; i < store.ocsps.size() && !good; ++i) {
                const fs::path der = work / ("o" + std::to_string(i) + ".der");
                write_file(der, store.ocsps[i]);
                const CommandResult r = run_command(
                    "openssl ocsp -no_nonce -respin " + q(der) + " -issuer " + q(pki.file(c.issuer)) + " -cert " +
                    q(pki.file(c.cert)) + " -CAfile " + q(pki.file("root.pem")) + " -verify_other " + q(certs_pem));
                good = r.exit_code == 0 && r.err.find("Response verify OK") != std::string::npos &&
                       r.out.find(": good") != std::string::npos;
                seen += r.out + r.err;
            }
            EXPECT_TRUE(good) << "no verifying good OCSP answer for " << c.cert << ":\n" << seen;
        }
    } else {
        // The CRL path allows no OCSP answers. Each CRL must verify with only the stored
        // certificates as CAs, so a CRL whose issuer is missing from /Certs fails.
        EXPECT_TRUE(store.ocsps.empty());
        std::string crls;
        for (std::size_t i = 0; i < store.crls.size(); ++i) {
            const fs::path der = work / ("r" + std::to_string(i) + ".der");
            write_file(der, store.crls[i]);
            const CommandResult r =
                run_command("openssl crl -inform DER -in " + q(der) + " -CAfile " + q(certs_pem) + " -noout");
            EXPECT_NE(r.err.find("verify OK"), std::string::npos) << r.err;
            // The CRLs are gathered as PEM so a single openssl verify -crl_check_all can check
            // every covered certificate against all of them at once.
            crls += run_command("openssl crl -inform DER -in " + q(der)).out;
        }
        write_file(work / "crls.pem", crls);
        std::string leaves;
        for (const auto& c : covered)
            leaves += " " + q(pki.file(c.cert));
        const CommandResult v = run_command("openssl verify -crl_check_all -CRLfile " + q(work / "crls.pem") +
                                            " -CAfile " + q(pki.file("root.pem")) + " -untrusted " +
                                            q(certs_pem) + leaves);
        EXPECT_EQ(v.exit_code, 0) << v.out << v.err;
    }

    // Each signature: its VRI entry, and its bytes still verifying.
    const std::string bytes = read_file(pdf);
    std::size_t cades = 0, stamps = 0;
    // The /VRI key is the uppercase SHA-1 of the raw /Contents bytes.
    for (std::size_t i = 0; i < store.signatures.size(); ++i) {
        const SignatureValue& sig = store.signatures[i];
        const fs::path contents = work / ("contents" + std::to_string(i));
        write_file(contents, sig.contents);
        EXPECT_TRUE(store.vri_keys.count(upper_sha1(contents))) << "no /VRI entry for signature " << i;
        // The signed data is [a, a+b) followed by [c, c+d). For example, 0 100 300 50 gives bytes
        // 0 to 99 and 300 to 349. The assertion keeps substr within the file.
        const auto [a, b, c, d] = sig.range;
        ASSERT_LE(c + d, bytes.size());
        const fs::path ranges = work / ("ranges" + std::to_string(i));
        write_file(ranges, bytes.substr(a, b) + bytes.substr(c, d));
        if (sig.sub_filter == "/ETSI.RFC3161") {
            ++stamps;
            // The document time stamp spans the file as it was, the first
            // store included; only the store for its own authority follows.
            EXPECT_LT(bytes.find("/Type /DSS"), b);
            EXPECT_NE(bytes.find("/Type /DSS", c + d), std::string::npos);
            // The time-stamp token is checked against the covered ranges, with the root as the
            // only anchor.
            const CommandResult v = run_command("openssl ts -verify -data " + q(ranges) + " -in " + q(contents) +
                                                " -token_in -CAfile " + q(pki.file("root.pem")) + " -untrusted " +
                                                q(certs_pem));
            EXPECT_NE(v.out.find("Verification: OK"), std::string::npos) << v.out << v.err;
        } else {
            ++cades;
            // openssl cms has no untrusted list: the stored chain joins the
            // anchors, and the chain's own check is the OCSP and CRL one above.
            const CommandResult v = run_command("openssl cms -verify -binary -inform DER -in " + q(contents) +
                                                " -content " + q(ranges) + " -CAfile " + q(certs_pem) +
                                                " -purpose any -out /dev/null");
            EXPECT_EQ(v.exit_code, 0) << v.err;
        }
    }
    // Every /Sig field counts as one or the other, so an extra or missing signature of either kind
    // shows here.
    EXPECT_EQ(cades, signatures);
    EXPECT_EQ(stamps, doc_timestamps);
    const CommandResult pdfsig = run_command("pdfsig " + q(pdf));
    std::size_t valid = 0;
    // Counts each occurrence of "Signature is Valid." in pdfsig's output; this must equal the
    // number of CMS signatures.
    for (std::size_t at = 0; (at = pdfsig.out.find("Signature is Valid.", at)) != std::string::npos; ++at)
        ++valid;
    EXPECT_EQ(valid, signatures) << pdfsig.out;
    EXPECT_EQ(run_command("qpdf --check " + q(pdf)).exit_code, 0);
}

// Each test gets a fresh directory with an input PDF and a password file. The services are reset
// before and after each test, so modes a test sets do not carry over.
class LongTerm : public ::testing::Test {
  protected:
    void SetUp() override {
        ltv_services().reset();
        write_pdf(input_, make_pdf());
        write_file(password_, "secret\n");
    }
    void TearDown() override { ltv_services().reset(); }

    // A .p12 credential is unlocked with the password file; any other name is the stem of a .pem
    // and .key pair. The time stamp always comes from the services' TSA.
    std::string sign_args(const std::string& credential, const std::string& extra) const {
        const LtvServices& pki = ltv_services();
        std::string cred = credential.ends_with(".p12")
                               ? "--cert " + q(pki.file(credential)) + " --password-file " + q(password_)
                               : "--cert " + q(pki.file(credential + ".pem")) + " --key " +
                                     q(pki.file(credential + ".key"));
        return q(input_) + " " + cred + " --page 1 --x 50 --y 50 --tsa " + pki.tsa_url() + " " + extra;
    }

    TempDir dir_;
    fs::path input_ = dir_ / "in.pdf";
    fs::path output_ = dir_ / "out.pdf";
    fs::path password_ = dir_ / "password";
};

// The signer's and the TSA's leaves under int.pem, and int.pem under root.pem: the material every
// single-signature case must carry.
const std::vector<Covered> SIGNER_AND_TSA = {{"signer.pem", "int.pem"}, {"tsa.pem", "int.pem"}, {"int.pem", "root.pem"}};

// The signer's chain, whether the credential carries it or it is fetched
// through AIA caIssuers.
class LongTermSigners : public LongTerm, public ::testing::WithParamInterface<std::string> {};

TEST_P(LongTermSigners, EmbedsEveryCertificateAndAnswerOfBothChains) {
    const CommandResult r = quillora_sign(sign_args(GetParam(), "--ltv --output " + q(output_)));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::vector<Covered> covered = SIGNER_AND_TSA;
    // The EC signer has its own leaf certificate under the same intermediate.
    if (GetParam() == "signer-ec")
        covered[0].cert = "signer-ec.pem";
    // Revocation data by OCSP, one CMS signature and no document time stamp.
    expect_long_term_material(output_, covered, true, 1, 0);
}

INSTANTIATE_TEST_SUITE_P(Credentials, LongTermSigners,
                         ::testing::Values("signer.p12", "signer-bare.p12", "signer-ec"),
                         [](const auto& param_info) {
                             // Test names keep only alphanumerics, so "signer.p12" becomes
                             // "signerp12".
                             std::string n = param_info.param;
                             n.erase(std::remove_if(n.begin(), n.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }), n.end());
                             return n;
                         });

TEST_F(LongTerm, ArchiveTimestampCoversTheWholeFileAndIsCoveredItself) {
    const CommandResult r = quillora_sign(sign_args("signer-bare.p12", "--lta --output " + q(output_)));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    expect_long_term_material(output_, SIGNER_AND_TSA, true, 1, 1);
    // Revisions: input, signature, store, time stamp, store.
    EXPECT_EQ(run_command("grep -c -a '%%EOF' " + q(output_)).out, "5\n");
}

TEST_F(LongTerm, FallsBackToCrlsWhenNoResponderAnswers) {
    // With the responders switched off, revocation data must come from CRLs.
    ltv_services().set("mode-ocsp", "off");
    const CommandResult r = quillora_sign(sign_args("signer.p12", "--ltv --output " + q(output_)));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    expect_long_term_material(output_, SIGNER_AND_TSA, false, 1, 0);
    // One CRL for each of the two issuers in SIGNER_AND_TSA, int.pem and root.pem.
    EXPECT_EQ(read_store(output_).crls.size(), 2u);
}

TEST_F(LongTerm, CertifiedDocumentGainsOnlyTheStore) {
    // --lock certifies the document, so any later change beyond validation data would break it.
    const CommandResult r = quillora_sign(sign_args("signer.p12", "--lock --ltv --output " + q(output_)));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const Store store = read_store(output_);
    ASSERT_EQ(store.signatures.size(), 1u);
    // The signed revision, and what follows it: the catalog with /DSS added
    // and nothing else of the document.
    const std::string bytes = read_file(output_);
    const auto [a, b, c, d] = store.signatures[0].range;
    const fs::path signed_part = dir_ / "signed.pdf";
    // The bytes up to c + d form the signed revision, a complete PDF of its own.
    write_file(signed_part, bytes.substr(0, c + d));
    // Prints object 1 of each file, the object the test treats as the catalog.
    const auto catalog = [](const fs::path& p) { return run_command("qpdf --show-object=1 " + q(p)).out; };
    std::string before = catalog(signed_part);
    std::string after = catalog(output_);
    // /Perms in the signed catalog shows the document really was certified.
    EXPECT_NE(before.find("/Perms"), std::string::npos) << before;
    // Cuts " /DSS n 0 R" out of the later catalog, from " /DSS " to the end of the next " R". If
    // both catalogs then match, /DSS is the only entry the update added.
    after.erase(after.find(" /DSS "), after.find(" R", after.find(" /DSS ")) + 2 - after.find(" /DSS "));
    EXPECT_EQ(before, after);
    const std::string update = bytes.substr(c + d);
    std::size_t objects = 0;
    // Counts the object headers written after the signed revision.
    for (std::size_t at = 0; (at = update.find(" obj\n", at)) != std::string::npos; ++at)
        ++objects;
    // Catalog, store, and one stream per item.
    EXPECT_EQ(objects, 2 + store.certs.size() + store.ocsps.size() + store.crls.size());
    expect_long_term_material(output_, SIGNER_AND_TSA, true, 1, 0);
}

TEST_F(LongTerm, RefusesRevokedAndUnknownSignersBeforeSigning) {
    struct Case {
        const char* credential;
        const char* expected;
    };
    // Each credential must exit with code 1, name the intermediate's OCSP responder, and leave no
    // output.
    for (const Case& c : {Case{"revoked", "Certificate \"LTV Revoked Signer\" is revoked according to OCSP responder " },
                          Case{"unknown", "Certificate \"LTV Unknown Signer\" is unknown to OCSP responder "}}) {
        const CommandResult r = quillora_sign(sign_args(c.credential, "--ltv --output " + q(output_)));
        EXPECT_EQ(r.exit_code, 1) << c.credential;
        EXPECT_NE((r.out + r.err).find(c.expected + ltv_services().url("/ocsp/int")), std::string::npos)
            << r.out << r.err;
        EXPECT_FALSE(fs::exists(output_)) << c.credential;
    }
    // The revocation reason is named too.
    const CommandResult r = quillora_sign(sign_args("revoked", "--ltv --output " + q(output_)));
    EXPECT_NE((r.out + r.err).find("reason: keyCompromise"), std::string::npos) << r.out << r.err;
}

// Builds a credential from the services' PEM certificate and key, with a chain of int.pem and
// root.pem.
pdfsign::Credential load_pem_credential(const std::string& name) {
    const LtvServices& pki = ltv_services();
    pdfsign::Credential c;
    c.certificate = read_certificate(pki.file(name + ".pem"));
    const std::string key = read_file(pki.file(name + ".key"));
    pdfsign::BioPtr bio(BIO_new_mem_buf(key.data(), static_cast<int>(key.size())));
    c.key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    c.chain.push_back(read_certificate(pki.file("int.pem")));
    c.chain.push_back(read_certificate(pki.file("root.pem")));
    return c;
}

// Answers that must never be embedded, each with the CRL away so nothing
// stands in for them.
TEST_F(LongTerm, RefusesHostileAnswersWithAPreciseMessageAndNoOutput) {
    struct Case {
        const char* ocsp_mode;
        const char* expected;
        bool future_timestamp = false;
    };
    // Each OCSP mode must fail with its own message after the OCSP URL. The CRL's 404 must be
    // reported alongside it.
    const Case cases[] = {
        {"wrong-nonce", "the answer's nonce does not match the request"},
        {"unauthorised", "the answer is not signed by the issuer or a responder it authorised"},
        {"garbage", "the answer is not an OCSP response"},
        {"hang", "no answer in time"},
        // A time stamp an hour ahead makes every answer fetched now older than it.
        {"normal", "the answer is stale: produced ", true},
    };
    const pdfsign::Credential credential = load_pem_credential("signer");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ocsp_mode);
        ltv_services().set("mode-ocsp", c.ocsp_mode);
        ltv_services().set("mode-crl", "off");
        // Stamped an hour ahead, the signature carries a time later than any answer produced now.
        std::optional<FixedClockTsa> future;
        pdfsign::CmsOptions options;
        options.tsa_url = ltv_services().tsa_url();
        if (c.future_timestamp) {
            future.emplace(std::time(nullptr) + 3600);
            options.tsa_url = future->url();
        }
        // A short TSA timeout; the "hang" mode must still end with its own message.
        options.tsa_timeout = std::chrono::seconds(2);
        options.long_term_validation = true;
        pdfsign::PdfDocument doc(input_);
        doc.add_signature_field("Signature_1", 0, 50, 50, 200, 60);
        pdfsign::SignatureMetadata meta;
        meta.field_name = "Signature_1";
        try {
            pdfsign::StampStyle style;
            style.text_template = "%(signer)s";
            doc.sign(meta, credential, options, style, output_);
            ADD_FAILURE() << "signed despite the answer";
        } catch (const pdfsign::Error& e) {
            const std::string message = e.what();
            EXPECT_EQ(e.kind(), pdfsign::ErrorKind::ValidationDataMissing) << message;
            EXPECT_NE(message.find("No revocation data for certificate \"LTV Signer\": OCSP " +
                                   ltv_services().url("/ocsp/int") + ": " + c.expected),
                      std::string::npos)
                << message;
            EXPECT_NE(message.find("CRL " + ltv_services().url("/int.crl") + ": it answered HTTP 404"),
                      std::string::npos)
                << message;
        }
        EXPECT_FALSE(fs::exists(output_));
        // The directory must still hold only in.pdf and password: no output and no temporary file.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator{}), 2)
            << "a temporary file was left behind";
    }
}

TEST_F(LongTerm, ExtendCoversEverySignatureAlreadyInTheFile) {
    // Signed twice by another program (poppler's pdfsig through an NSS
    // database), without time stamps.
    const LtvServices& pki = ltv_services();
    // An NSS database with an empty password holding signer.p12, imported with the password
    // "secret".
    const fs::path nss = dir_ / "nss";
    fs::create_directories(nss);
    const std::string db = "sql:" + nss.string();
    ASSERT_EQ(run_command("certutil -N -d " + shell_quote(db) + " --empty-password").exit_code, 0);
    const CommandResult imported =
        run_command("pk12util -i " + q(pki.file("signer.p12")) + " -d " + shell_quote(db) + " -W secret");
    ASSERT_EQ(imported.exit_code, 0) << imported.out << imported.err;
    const fs::path once = dir_ / "once.pdf", twice = dir_ / "twice.pdf";
    // Signs input into once and once into twice, so twice holds two signatures.
    for (const auto& [from, to] : {std::pair{input_, once}, std::pair{once, twice}}) {
        const CommandResult r = run_command("pdfsig -add-signature -nssdir " + shell_quote(db) +
                                            " -nick 'LTV Signer' -digest SHA256 " + q(from) + " " + q(to));
        ASSERT_TRUE(fs::exists(to)) << r.out << r.err;
    }
    const std::string before = read_file(twice);

    const CommandResult r =
        quillora_sign("--extend " + q(twice) + " --output " + q(output_) + " --lta --tsa " + pki.tsa_url());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // Extending only appends: the original bytes stay an exact prefix.
    EXPECT_EQ(read_file(output_).substr(0, before.size()), before);
    expect_long_term_material(output_, SIGNER_AND_TSA, true, 2, 1);
    // Two CMS signatures and the document time stamp each get a /VRI entry.
    EXPECT_EQ(read_store(output_).vri_keys.size(), 3u);

    // A signature that no longer matches its bytes gets no validation data.
    std::string tampered = before;
    // Byte 7 lies inside the first signed range of both signatures, so changing it breaks their
    // digests.
    tampered[7] = tampered[7] == '4' ? '5' : '4'; // the header's minor version
    write_file(dir_ / "tampered.pdf", tampered);
    const fs::path broken = dir_ / "broken.pdf";
    const CommandResult refused_broken = quillora_sign("--extend " + q(dir_ / "tampered.pdf") + " --output " +
                                                       q(broken) + " --lta --tsa " + pki.tsa_url());
    EXPECT_EQ(refused_broken.exit_code, 1);
    EXPECT_NE(refused_broken.err.find("is broken (the signature does not verify over the signed bytes"),
              std::string::npos)
        << refused_broken.err;
    EXPECT_FALSE(fs::exists(broken));

    // Nothing to extend: refused, nothing written.
    const fs::path none = dir_ / "none.pdf";
    // The plain input has no signature, so --extend has nothing to cover.
    const CommandResult refused = quillora_sign("--extend " + q(input_) + " --output " + q(none));
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("The document holds no signature to add validation data for"), std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(none));
}

TEST_F(LongTerm, TimeStampAuthorityWithAnAccount) {
    // From here on the TSA accepts only the given user name and password.
    ltv_services().set("tsa-auth", "alice:s3cret pass");
    const fs::path right = dir_ / "right", wrong = dir_ / "wrong";
    write_file(right, "s3cret pass\n");
    write_file(wrong, "guess\n");
    struct Case {
        std::string account;
        int exit_code;
        std::string expected;
    };
    const std::string tsa = ltv_services().tsa_url();
    const Case cases[] = {
        {"--tsa-user alice --tsa-password-file " + q(right), 0, ""},
        {"--tsa-user alice --tsa-password-file " + q(wrong), 1,
         "Time-stamp authority " + tsa + " refused the user name or password (HTTP 401)"},
        {"", 1, "Time-stamp authority " + tsa + " requires a user name and password (HTTP 401)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        // Removing the output between cases lets the existence check reflect this case alone.
        fs::remove(output_);
        const CommandResult r = quillora_sign(sign_args("signer.p12", c.account + " --output " + q(output_)));
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.expected), std::string::npos) << r.out << r.err;
        EXPECT_EQ(fs::exists(output_), c.exit_code == 0);
        // Neither password may appear in the program's output, whether the run succeeds or fails.
        EXPECT_EQ((r.out + r.err).find("s3cret"), std::string::npos);
        EXPECT_EQ((r.out + r.err).find("guess"), std::string::npos);
    }
}

// Plain http is allowed only to the host 127.0.0.1. https is allowed to any host, with the scheme
// matched regardless of case. Look-alike hosts and user-info forms are refused.
TEST(TsaAccount, APasswordNeverGoesInTheClearToAnotherHost) {
    for (const char* url : {"http://tsa.example.com/", "http://127.0.0.1.example.com/", "http://127.0.0.1@example.com/"})
        EXPECT_FALSE(pdfsign::basic_auth_allowed(url)) << url;
    for (const char* url : {"https://tsa.example.com/", "HTTPS://tsa.example.com/", "http://127.0.0.1:8080/tsa", "http://127.0.0.1"})
        EXPECT_TRUE(pdfsign::basic_auth_allowed(url)) << url;

    TempDir dir;
    write_file(dir / "pw", "secret\n");
    write_pdf(dir / "in.pdf", make_pdf());
    // Plain http to another host with --tsa-user must end the run with exit code 2 and the https
    // message.
    const CommandResult r = quillora_sign(q(dir / "in.pdf") + " --cert x.p12 --page 1 --x 1 --y 1 --tsa http://tsa.example.com/ --tsa-user a --tsa-password-file " + q(dir / "pw"));
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("--tsa-user sends a password, which goes only over https://"), std::string::npos) << r.err;
}

} // namespace
