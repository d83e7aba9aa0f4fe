// Documents that need a password to open, signed from the command line with
// that password: the copy keeps the input's encryption and is checked by the
// independent verifiers given the same password; and what a signer says of
// a signature (reason, location, contact) from the command line to the
// signature dictionary, the stamp and the verifier's report.
#include "oracle_expect.h"
#include "pdf_fixtures.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <qpdf/QPDF.hh>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const TestPki& pki() { return test_pki(KeyType::Rsa2048, "Jiří Dvořák"); }

// The user password every encrypted fixture is made with; the verifiers are given it even when the
// signer was given the owner password.
const std::string USER_PASSWORD = "user pw 1";

// Runs the built signing program with args; stdin_text is written to its standard input for the
// --*-stdin options.
CommandResult cli(const std::string& args, const std::string& stdin_text = {}) {
    return run_command_with_input(shell_quote(QUILLORA_SIGN_BIN) + " " + args, stdin_text);
}

// Signs `in` into `out` with the box at (100, 100) on page 1.
CommandResult sign(const fs::path& in, const fs::path& out, const std::string& extra) {
    // The certificate's password is read from p12-password in the PKI directory, so each test
    // writes that file before calling this helper.
    return cli(shell_quote(in.string()) + " --cert " + shell_quote(pki().p12.string()) +
                   " --password-file " + shell_quote((pki().dir / "p12-password").string()) +
                   " --page 1 --x 100 --y 100 --output " + shell_quote(out.string()) + " " + extra);
}

// Each call overwrites the same path; the trailing newline matches how the p12 password file is
// written.
fs::path password_file(const TempDir& d, const std::string& password) {
    write_file(d / "document-password", password + "\n");
    return d / "document-password";
}

// rfind from position 0 can only match at the start, so this is a prefix test.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// `pdf` decrypted by qpdf with `password`.
fs::path decrypted(const fs::path& pdf, const std::string& password, const fs::path& out) {
    // qpdf exits with 3 when it only warns, so that code still counts as a decrypted file.
    const CommandResult r = run_command("qpdf " + shell_quote("--password=" + password) + " --decrypt " +
                                        shell_quote(pdf.string()) + " " + shell_quote(out.string()));
    if (r.exit_code != 0 && r.exit_code != 3)
        throw std::runtime_error("qpdf --decrypt failed: " + r.err);
    return out;
}

// The stamp at (100, 100), 200 x 60, on an A4 page, in pixels from the
// displayed top-left corner, with a pixel of slack for anti-aliasing.
bool in_stamp(int x, int y) { return x >= 99 && x <= 301 && y >= 842 - 161 && y <= 842 - 99; }

} // namespace

TEST(SignPassword, UserPasswordDocumentsAreSignedInTheirOwnEncryption) {
    // sign() reads this file, so it must exist before the first case runs.
    write_file(pki().dir / "p12-password", pki().password + "\n");
    struct Case {
        const char* name;
        Encryption kind;
        std::string given; // the password given for the document
    };
    // R3, R4 and R6 are the standard security handler revisions; the last case signs with the
    // owner password, while checks below still open the files with the user password.
    const std::vector<Case> cases = {
        {"R3 RC4-128, user password", Encryption::Rc4_128, USER_PASSWORD},
        {"R4 AES-128, user password", Encryption::Aes128, USER_PASSWORD},
        {"R6 AES-256, user password", Encryption::Aes256, USER_PASSWORD},
        {"R6 AES-256, owner password", Encryption::Aes256, "owner-secret"},
    };
    for (const Case& c : cases) {
        TempDir d;
        PdfShape shape;
        shape.acroform = AcroFormShape::Direct;
        shape.annots = AnnotsShape::Direct;
        const fs::path in = qpdf_encrypt(write_pdf(d / "plain.pdf", make_pdf(shape)), d / "in.pdf", USER_PASSWORD,
                                         c.kind);
        const std::string before = read_file(in);
        const CommandResult r = sign(in, d / "out.pdf",
                                     "--document-password-file " + shell_quote(password_file(d, c.given).string()) +
                                         " --reason Schvaluji --location Praha");
        ASSERT_EQ(r.exit_code, 0) << c.name << ": " << r.out << r.err;
        const std::string output = read_file(d / "out.pdf");
        // The output must begin with the input's exact bytes, so the signature is an incremental
        // update that leaves the original untouched.
        EXPECT_TRUE(starts_with(output, before)) << c.name;
        expect_every_signature_valid(verify_with_oracles(d / "out.pdf", pki(), USER_PASSWORD), 1);
        // /Contents is never encrypted: the DER is there in plain hex.
        EXPECT_NE(output.find("/Contents <3082", before.size()), std::string::npos) << c.name;

        // Same handler, /Encrypt, /ID[0] and permissions; the new strings
        // read back through the document's key.
        QPDF qin, qout;
        qin.processFile(in.c_str(), USER_PASSWORD.c_str());
        qout.processFile((d / "out.pdf").c_str(), USER_PASSWORD.c_str());
        int r_in = 0, p_in = 0, r_out = 0, p_out = 0;
        ASSERT_TRUE(qin.isEncrypted(r_in, p_in));
        ASSERT_TRUE(qout.isEncrypted(r_out, p_out)) << c.name;
        EXPECT_EQ(r_out, r_in) << c.name;
        EXPECT_EQ(p_out, p_in) << c.name;
        // The update reuses the input's /Encrypt object (same number and generation), and /ID[0]
        // is unchanged because R3 and R4 derive the file key from it.
        EXPECT_EQ(qout.getTrailer().getKey("/Encrypt").getObjGen(), qin.getTrailer().getKey("/Encrypt").getObjGen());
        EXPECT_EQ(qout.getTrailer().getKey("/ID").getArrayItem(0).getStringValue(),
                  qin.getTrailer().getKey("/ID").getArrayItem(0).getStringValue());
        // The new signature field is the last entry in /Fields, and its /V is the signature
        // dictionary; getUTF8Value decrypts the strings, so a match shows they were encrypted with
        // the document's key.
        QPDFObjectHandle fields = qout.getRoot().getKey("/AcroForm").getKey("/Fields");
        QPDFObjectHandle sig = fields.getArrayItem(fields.getArrayNItems() - 1).getKey("/V");
        EXPECT_EQ(sig.getKey("/Reason").getUTF8Value(), "Schvaluji") << c.name;
        EXPECT_EQ(sig.getKey("/Location").getUTF8Value(), "Praha") << c.name;
        // Without the password the copy stays closed, as the input was.
        EXPECT_NE(run_command("qpdf --check " + shell_quote((d / "out.pdf").string())).exit_code, 0) << c.name;

        // Decrypted, the signed page shows what the input's page shows,
        // but for the stamp.
        const PageImage a = render_page(decrypted(in, USER_PASSWORD, d / "in-plain.pdf"), 1, Renderer::Poppler);
        const PageImage b = render_page(decrypted(d / "out.pdf", USER_PASSWORD, d / "out-plain.pdf"), 1, Renderer::Poppler);
        ASSERT_EQ(a.width, b.width);
        ASSERT_EQ(a.height, b.height);
        // Every differing pixel is counted as inside or outside the stamp box; only the inside may
        // change.
        int outside = 0, inside = 0;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
                if (a.at(x, y) != b.at(x, y))
                    ++(in_stamp(x, y) ? inside : outside);
        EXPECT_EQ(outside, 0) << c.name;
        // More than 1000 changed pixels inside the box show that a visible stamp was drawn.
        EXPECT_GT(inside, 1000) << c.name << ": no stamp drawn";

        // A second signature, with the same password, keeps the first valid.
        const CommandResult r2 =
            cli(shell_quote((d / "out.pdf").string()) + " --cert " + shell_quote(pki().p12.string()) +
                " --password-file " + shell_quote((pki().dir / "p12-password").string()) +
                " --page 1 --x 320 --y 100 --output " + shell_quote((d / "out2.pdf").string()) +
                " --document-password-stdin",
                c.given + "\n");
        ASSERT_EQ(r2.exit_code, 0) << c.name << ": " << r2.out << r2.err;
        expect_every_signature_valid(verify_with_oracles(d / "out2.pdf", pki(), USER_PASSWORD), 2);
    }
}

TEST(SignPassword, MissingWrongOrForbiddingPasswordsWriteNothing) {
    write_file(pki().dir / "p12-password", pki().password + "\n");
    TempDir d;
    const fs::path plain = write_pdf(d / "plain.pdf", make_pdf({}));
    const fs::path locked = qpdf_encrypt(plain, d / "locked.pdf", USER_PASSWORD, Encryption::Aes128);
    // Two encrypted copies each forbid one permission, form filling or annotating; either one must
    // stop the signature with the same message.
    const fs::path no_forms = qpdf_encrypt(plain, d / "no_forms.pdf", USER_PASSWORD, Encryption::Aes128, "--form=n");
    const fs::path no_annotating =
        qpdf_encrypt(plain, d / "no_annotating.pdf", USER_PASSWORD, Encryption::Aes256, "--annotate=n");
    struct Case {
        const char* name;
        fs::path in;
        std::optional<std::string> password;
        // A fragment that must appear in the program's output for that case.
        const char* said;
    };
    const std::vector<Case> cases = {
        {"no password", locked, std::nullopt, "needs a password to open"},
        {"wrong password", locked, "not it", "does not open it"},
        {"form filling forbidden", no_forms, USER_PASSWORD, "do not permit adding a signature"},
        {"annotating forbidden", no_annotating, USER_PASSWORD, "do not permit adding a signature"},
    };
    for (const Case& c : cases) {
        // The no-password case passes no document-password option at all.
        const std::string extra =
            c.password ? "--document-password-file " + shell_quote(password_file(d, *c.password).string()) : "";
        const CommandResult r = sign(c.in, d / "out.pdf", extra);
        // Exit code 1 is used for a document that cannot be signed, while command-line mistakes
        // below give 2.
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << c.name << ": " << r.out << r.err;
        // A refused document leaves no partial output file behind.
        EXPECT_FALSE(fs::exists(d / "out.pdf")) << c.name;
        // The password never shows in what the program says.
        if (c.password) {
            EXPECT_EQ((r.out + r.err).find(*c.password), std::string::npos) << c.name;
        }
    }
    // Both from standard input is a mistake in the command line.
    EXPECT_EQ(cli(shell_quote(locked.string()) + " --cert " + shell_quote(pki().p12.string()) +
                  " --password-stdin --document-password-stdin --page 1 --x 1 --y 1")
                  .exit_code,
              2);
    // Giving the document password as a plain value on the command line also ends with exit code
    // 2.
    EXPECT_EQ(cli("--verify " + shell_quote(locked.string()) + " --document-password x").exit_code, 2);
}

TEST(SignPassword, VerifyAndListFieldsOpenWithThePassword) {
    write_file(pki().dir / "p12-password", pki().password + "\n");
    TempDir d;
    const fs::path in = qpdf_encrypt(write_pdf(d / "plain.pdf", make_pdf({})), d / "in.pdf", USER_PASSWORD,
                                     Encryption::Rc4_128);
    const std::string with_password = " --document-password-file " + shell_quote(password_file(d, USER_PASSWORD).string());
    ASSERT_EQ(sign(in, d / "out.pdf", with_password + " --reason Schvaluji").exit_code, 0);

    // --list-fields needs the same password option; the listing marks a filled field with a tab
    // and "signed".
    const CommandResult listed = cli("--list-fields " + shell_quote((d / "out.pdf").string()) + with_password);
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_NE(listed.out.find("\tsigned"), std::string::npos) << listed.out;
    const CommandResult closed = cli("--list-fields " + shell_quote((d / "out.pdf").string()));
    EXPECT_EQ(closed.exit_code, 1);
    EXPECT_NE(closed.err.find("needs a password"), std::string::npos) << closed.err;

    const CommandResult v = cli("--verify --json --offline --trust " + shell_quote(pki().root_cert.string()) + " " +
                                shell_quote((d / "out.pdf").string()) + with_password);
    const nlohmann::json report = nlohmann::json::parse(v.out);
    const nlohmann::json& doc = report.at("documents").at(0);
    EXPECT_TRUE(doc.at("readable").get<bool>()) << v.out;
    ASSERT_EQ(doc.at("signatures").size(), 1u) << v.out;
    EXPECT_EQ(doc.at("signatures").at(0).at("claimed").at("reason"), "Schvaluji");

    // With a wrong password the verifier still prints a JSON report, with readable false and the
    // error text, so parsing it cannot fail here.
    write_file(d / "wrong", "wrong\n");
    const CommandResult wrong = cli("--verify --json --offline " + shell_quote((d / "out.pdf").string()) +
                                    " --document-password-file " + shell_quote((d / "wrong").string()));
    const nlohmann::json wrong_report = nlohmann::json::parse(wrong.out);
    const nlohmann::json& wrong_doc = wrong_report.at("documents").at(0);
    EXPECT_FALSE(wrong_doc.at("readable").get<bool>());
    EXPECT_NE(wrong_doc.at("error").get<std::string>().find("does not open it"), std::string::npos) << wrong.out;

    // --extend given no password refuses the encrypted file with exit code 1.
    const CommandResult extend = cli("--extend " + shell_quote((d / "out.pdf").string()) + " --output " +
                                     shell_quote((d / "ext.pdf").string()));
    EXPECT_EQ(extend.exit_code, 1);
    EXPECT_NE(extend.err.find("needs a password"), std::string::npos) << extend.err;
}

TEST(SignClaims, ReasonLocationContactGoIntoTheSignatureAndTheReport) {
    write_file(pki().dir / "p12-password", pki().password + "\n");
    TempDir d;
    const fs::path in = write_pdf(d / "in.pdf", make_pdf({}));
    struct Case {
        const char* name;
        std::string args;
        std::string lang;
        std::string reason, location, contact; // as the report gives them; empty: none
    };
    const std::vector<Case> cases = {
        {"all three, Czech", "--reason 'Schvaluji smlouvu' --location 'Brno, Česko' --contact 'jiri@example.cz'", "cs",
         "Schvaluji smlouvu", "Brno, Česko", "jiri@example.cz"},
        {"none: the default reason", "", "en", "Document digitally signed", "", ""},
        {"control characters become spaces", "--reason \"$(printf 'I\\tapprove\\n')\" --location ' Praha '", "en",
         "I approve", "Praha", ""},
    };
    for (const Case& c : cases) {
        const fs::path out = d / (std::string(c.name) + ".pdf");
        const CommandResult r = sign(in, out, c.args + " --lang " + c.lang);
        ASSERT_EQ(r.exit_code, 0) << c.name << ": " << r.out << r.err;
        const CommandResult v = cli("--verify --json --offline --lang " + c.lang + " " + shell_quote(out.string()));
        const nlohmann::json report = nlohmann::json::parse(v.out);
        const nlohmann::json& claimed = (report.at("documents").at(0)).at("signatures").at(0).at("claimed");
        // A null JSON value is read as an empty string, matching the Case convention that empty
        // means absent.
        auto value = [&](const char* key) { return claimed.at(key).is_null() ? std::string() : claimed.at(key).get<std::string>(); };
        EXPECT_EQ(value("reason"), c.reason) << c.name;
        EXPECT_EQ(value("location"), c.location) << c.name;
        EXPECT_EQ(value("contact"), c.contact) << c.name;
        const CommandResult text = cli("--verify --offline --lang " + c.lang + " " + shell_quote(out.string()));
        // The text report must print the location whenever one was given.
        if (!c.location.empty()) {
            EXPECT_NE(text.out.find(c.location), std::string::npos) << c.name << ": " << text.out;
        }
    }
    // 201 characters is one over the 200-character limit, and the refusal is a usage error with
    // exit code 2.
    const CommandResult long_reason = sign(in, d / "long.pdf", "--reason " + std::string(201, 'a'));
    EXPECT_EQ(long_reason.exit_code, 2) << long_reason.err;
    EXPECT_NE(long_reason.err.find("--reason is longer than 200 characters"), std::string::npos) << long_reason.err;
}

// A long Czech reason at the default 200 x 60 box: the stamp wraps it, and
// every word is found, readable, inside the box by both renderers.
TEST(SignClaims, LongCzechReasonStaysReadableInsideTheStamp) {
    write_file(pki().dir / "p12-password", pki().password + "\n");
    TempDir d;
    const fs::path in = write_pdf(d / "in.pdf", make_pdf({}));
    const std::string reason =
        "Souhlasím s obsahem smlouvy o dílo včetně všech příloh, jak byly projednány dne 14. prosince";
    // --lang cs selects the Czech stamp labels, and the long reason must wrap inside the default
    // box.
    const CommandResult r =
        sign(in, d / "out.pdf", "--lang cs --location 'Hradec Králové' --reason " + shell_quote(reason));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    for (Renderer renderer : {Renderer::Poppler, Renderer::MuPdf}) {
        const char* who = renderer == Renderer::Poppler ? "poppler" : "MuPDF";
        const std::vector<PageWord> words = page_words(d / "out.pdf", 1, renderer);
        // The five words are the two Czech labels and words from the start, middle and end of the
        // wrapped reason.
        for (const std::string& wanted : {std::string("Důvod:"), std::string("příloh,"), std::string("prosince"),
                                          std::string("Místo:"), std::string("Králové")}) {
            auto it = std::find_if(words.begin(), words.end(), [&](const PageWord& w) { return w.text == wanted; });
            ASSERT_NE(it, words.end()) << who << ": " << wanted;
            // Inside the box (100..300 across, 682..742 down), half a point of slack.
            EXPECT_GE(it->x0, 99.5) << who << ": " << wanted;
            EXPECT_LE(it->x1, 300.5) << who << ": " << wanted;
            EXPECT_GE(it->y0, 681.5) << who << ": " << wanted;
            EXPECT_LE(it->y1, 742.5) << who << ": " << wanted;
            // Readable: not shrunk to specks.
            EXPECT_GE(it->y1 - it->y0, 5.0) << who << ": " << wanted;
        }
    }
}
