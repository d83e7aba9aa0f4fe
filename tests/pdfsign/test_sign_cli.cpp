// The quillora-sign command line, run as a separate process, and the rule
// for its default output name.
#include "output_name.h"
#include "pdf_fixtures.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const TestPki& pki() { return test_pki(KeyType::Rsa2048, "Jiří Dvořák"); }

// Produces a JSON string literal, quotes and escapes included, so a path can be embedded safely in
// the settings file written below.
std::string nlohmann_quote(const std::string& text) { return nlohmann::json(text).dump(); }

CommandResult cli(const std::string& args, const std::string& stdin_text = {}) {
    return run_command_with_input(shell_quote(QUILLORA_SIGN_BIN) + " " + args, stdin_text);
}

} // namespace

// Only the last extension is split off ("a.b.pdf"), the extension's case is kept, a name without
// one gets "_signed" appended, and a dot in a folder name is ignored. A lone leading-dot name such
// as ".hidden" counts as having no extension, following the `std::filesystem` rule for dot files.
TEST(SignedOutputPath, InsertsSignedBeforeTheExtension) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.pdf", "a_signed.pdf"},
        {"a.b.pdf", "a.b_signed.pdf"},
        {"README", "README_signed"},
        {"Report.PDF", "Report_signed.PDF"},
        {".hidden", ".hidden_signed"},
        {".hidden.pdf", ".hidden_signed.pdf"},
        {"/tmp/x y/Smlouva č. 5.pdf", "/tmp/x y/Smlouva č. 5_signed.pdf"},
        {"dir.d/file", "dir.d/file_signed"},
        {"/docs/contract.pdf", "/docs/contract_signed.pdf"},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(quillora::signed_output_path(in).string(), want) << in;
}

TEST(SignCli, HelpExplainsEveryOption) {
    const CommandResult r = cli("--help");
    EXPECT_EQ(r.exit_code, 0);
    // Each option must appear somewhere in the help text; the check is by substring, not by the
    // layout of the text.
    for (const char* option : {"--cert", "--key", "--password-stdin", "--password-file", "--page", "--x",
                               "--y", "--tsa", "--lock", "--lang", "--image", "--output", "--version", "--help",
                               "--reason", "--location", "--contact", "--document-password-file",
                               "--document-password-stdin"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    const CommandResult v = cli("--version");
    EXPECT_EQ(v.exit_code, 0);
    // The version output is the whole of stdout: the program name, the build's version and a
    // newline.
    EXPECT_EQ(v.out, std::string("quillora-sign ") + QUILLORA_VERSION + "\n");
}

TEST(SignCli, BadUsageExitsWithTwo) {
    TempDir d;
    const fs::path in = write_pdf(d / "in.pdf", make_pdf({}));
    const std::string base = shell_quote(in.string()) + " --cert " + shell_quote(pki().p12.string());
    // Rejected cases include a plain `--password` (only stdin or a file is accepted), giving both
    // password sources at once, an unknown `--tsa` name, an unsupported `--lang` and an unknown
    // option.
    const std::vector<std::string> cases = {
        "",
        base,                                      // no position
        base + " --page 0 --x 1 --y 1",            // pages count from 1
        base + " --page 1 --x one --y 1",
        base + " --page 1 --x 1 --y 1 --tsa Nowhere",
        base + " --page 1 --x 1 --y 1 --lang de",
        base + " --page 1 --x 1 --y 1 --password secret",
        base + " --page 1 --x 1 --y 1 --password-stdin --password-file f",
        base + " --page 1 --x 1 --y 1 --frobnicate",
        "--page 1 --x 1 --y 1 --cert c.p12",       // no input
    };
    for (const auto& args : cases) {
        const CommandResult r = cli(args);
        EXPECT_EQ(r.exit_code, 2) << args << "\n" << r.err;
        EXPECT_FALSE(r.err.empty()) << args;
        // Checked after every case, so no usage error may leave an output file behind.
        EXPECT_FALSE(fs::exists(d / "in_signed.pdf")) << args;
    }
}

TEST(SignCli, AMistakeShowsTheUsageOfItsMode) {
    // An option no mode knows shows every usage; a mistake within a mode, that mode's alone.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"--frobnicate", "--list-certificates"},
        {"--list-fields", "Usage: quillora-sign --list-fields INPUT.pdf [--document-password-file FILE"},
        {"--extend in.pdf", "Usage: quillora-sign --extend INPUT.pdf --output FILE"},
        {"--list-certificates in.pdf", "Usage: quillora-sign --list-certificates"},
        {"in.pdf --cert c.p12", "Usage: quillora-sign INPUT.pdf... --cert"},
    };
    for (const auto& [args, usage] : cases) {
        const CommandResult r = cli(args);
        EXPECT_EQ(r.exit_code, 2) << args;
        EXPECT_NE(r.err.find(usage), std::string::npos) << args << "\n" << r.err;
        // Only an option no mode knows, or `--list-fields` itself, may print the `--list-fields`
        // usage; a mistake within another mode prints that mode's usage alone.
        const bool every_mode = args == "--frobnicate";
        EXPECT_EQ(r.err.find("--list-fields INPUT.pdf") != std::string::npos, every_mode || args == "--list-fields")
            << args << "\n" << r.err;
    }
}

TEST(SignCli, SignsWithPasswordFromStdinToTheDefaultName) {
    TempDir d;
    // A name with two dots checks that the default output splits only the last extension:
    // Smlouva.v2_signed.pdf.
    const fs::path in = write_pdf(d / "Smlouva.v2.pdf", make_pdf({}));
    const CommandResult r = cli(shell_quote(in.string()) + " --cert " + shell_quote(pki().p12.string()) +
                                    " --password-stdin --page 1 --x 100 --y 100 --tsa none --lock --lang cs",
                                pki().password);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const fs::path out = d / "Smlouva.v2_signed.pdf";
    ASSERT_TRUE(fs::exists(out));
    const SignatureReport rep = verify_with_oracles(out, pki());
    EXPECT_EQ(rep.valid, 1) << rep.problems;
    // `--lock` shows up as a /DocMDP entry in the file, and `--lang cs` switches the visible text
    // to Czech, checked by extracting the page text.
    EXPECT_NE(read_file(out).find("/DocMDP"), std::string::npos);
    EXPECT_NE(pdf_text(out).find("Digitalne podepsal"), std::string::npos);
}

TEST(SignCli, CertificateAndKeyWithPasswordFileAndExplicitOutput) {
    TempDir d;
    const fs::path in = write_pdf(d / "in.pdf", make_pdf({}));
    // The password file ends with a newline, and signing still succeeds, so the newline is not
    // taken as part of the password.
    write_file(d / "pw.txt", pki().password + "\n");
    const CommandResult r =
        cli(shell_quote(in.string()) + " --cert " + shell_quote(pki().cert_pem.string()) + " --key " +
            shell_quote(pki().key_pem_encrypted.string()) + " --password-file " +
            shell_quote((d / "pw.txt").string()) + " --page 1 --x 10 --y 10 --output " +
            shell_quote((d / "o.pdf").string()));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(verify_with_oracles(d / "o.pdf", pki()).valid, 1);
}

TEST(SignCli, SigningFailuresExitWithOne) {
    TempDir d;
    const fs::path in = write_pdf(d / "in.pdf", make_pdf({}));
    // Page beyond the document.
    CommandResult r = cli(shell_quote(in.string()) + " --cert " + shell_quote(pki().p12.string()) +
                              " --password-stdin --page 2 --x 10 --y 10",
                          pki().password);
    EXPECT_EQ(r.exit_code, 1);
    // A signing failure prints its reason on stderr, leaves stdout empty and writes no file.
    EXPECT_NE(r.err.find("Signing error: "), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_FALSE(fs::exists(d / "in_signed.pdf"));
    // Wrong certificate password: never echoed.
    r = cli(shell_quote(in.string()) + " --cert " + shell_quote(pki().p12.string()) +
                " --password-stdin --page 1 --x 10 --y 10",
            "wrong-password-xyz");
    EXPECT_EQ(r.exit_code, 1);
    // Both streams are searched, so the rejected password appears in neither.
    EXPECT_EQ((r.out + r.err).find("wrong-password-xyz"), std::string::npos);
    EXPECT_FALSE(fs::exists(d / "in_signed.pdf"));
}

TEST(SignCli, ImageIsDrawnOrRefusedBeforeSigning) {
    TempDir d;
    const fs::path in = write_pdf(d / "in.pdf", make_pdf({}));
    const fs::path image = d / "hand.png";
    // ImageMagick draws a line on a transparent background, and PNG32 forces an alpha channel,
    // which the signed file must keep as an /SMask.
    ASSERT_EQ(run_command("convert -size 90x30 xc:none -fill black -draw 'line 5,25 85,5' PNG32:" +
                          shell_quote(image.string())).exit_code, 0);
    const std::string base = shell_quote(in.string()) + " --cert " + shell_quote(pki().p12.string()) +
                             " --password-stdin --page 1 --x 100 --y 100 --image ";
    // A missing image is reported by name, with exit 1, before any output is written.
    const CommandResult missing = cli(base + shell_quote((d / "gone.png").string()), pki().password);
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.err.find("gone.png"), std::string::npos) << missing.err;
    EXPECT_FALSE(fs::exists(d / "in_signed.pdf"));

    const CommandResult drawn = cli(base + shell_quote(image.string()), pki().password);
    EXPECT_EQ(drawn.exit_code, 0) << drawn.err;
    EXPECT_NE(read_file(d / "in_signed.pdf").find("/SMask"), std::string::npos);
}

TEST(SignCli, VerifyReportsAndExitsByTheWorstVerdict) {
    TempDir d;
    const fs::path in = write_pdf(d / "in.pdf", make_pdf({}));
    const CommandResult signing = cli(shell_quote(in.string()) + " --cert " + shell_quote(pki().p12.string()) +
                                          " --password-stdin --page 1 --x 100 --y 100",
                                      pki().password);
    ASSERT_EQ(signing.exit_code, 0) << signing.err;
    const fs::path good = d / "in_signed.pdf";
    std::string flipped_bytes = read_file(good);
    // Changing one byte of the signed content makes the digest check fail, which the INVALID case
    // below depends on.
    flipped_bytes[flipped_bytes.find("Page 1")] = 'X';
    const fs::path flipped = d / "flipped.pdf";
    write_file(flipped, flipped_bytes);
    write_file(d / "garbage.pdf", "not a PDF at all");
    // A settings file of its own: its trust_anchors count like --trust.
    fs::create_directories(d / "home");
    // This settings file is read only by the run below with HOME pointed at it; the cases in the
    // table use the real HOME.
    write_file(d / "home" / ".quillora_settings",
               "{\"trust_anchors\": [" + nlohmann_quote(pki().root_cert.string()) + "]}\n");

    const std::string root = " --trust " + shell_quote(pki().root_cert.string());
    const std::string none = " --offline";
    struct Case {
        std::string args;
        int exit_code;
        std::string says;
    };
    // Exit codes by verdict: 0 valid, 3 untrusted, 1 invalid or unreadable, 4 no signature, 2
    // usage. With two documents, the worse result decides, so a good file and a flipped file give
    // 1.
    const std::vector<Case> cases = {
        {shell_quote(good.string()) + root + none, 0, "Signature 1: VALID"},
        {shell_quote(good.string()) + none, 3, "Signature 1: UNTRUSTED"},
        {shell_quote(good.string()) + root + none + " --lang cs", 0, "Podpis 1: PLATN"},
        {shell_quote(flipped.string()) + root + none, 1, "Signature 1: INVALID"},
        {shell_quote(in.string()), 4, "no signature"},
        {shell_quote((d / "garbage.pdf").string()), 1, "garbage.pdf"},
        {shell_quote(good.string()) + " " + shell_quote(flipped.string()) + root + none, 1, "Signature 1: VALID"},
        {shell_quote(good.string()) + " --trust " + shell_quote((d / "gone.pem").string()), 2, "gone.pem"},
        {"", 2, "no input PDF given"},
        {shell_quote(good.string()) + " --lang de", 2, "--lang"},
    };
    for (const Case& c : cases) {
        const CommandResult r = cli("--verify " + c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args << "\n" << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << c.args << "\n" << r.out << r.err;
    }

    const CommandResult json = cli("--verify --json --offline " + shell_quote(good.string()) + " " +
                                   shell_quote(in.string()) + root);
    EXPECT_EQ(json.exit_code, 4) << json.err; // nothing worse than a document without signatures
    EXPECT_NE(json.out.find("\"verdict\": \"VALID\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"documents\""), std::string::npos) << json.out;

    // `run_command` is used here so that HOME can be set. Without `--trust`, exit 0 is reached
    // only if the settings' trust anchors are read; the same file gave 3 in the table above.
    const CommandResult settings = run_command("env HOME=" + shell_quote((d / "home").string()) + " " +
                                               shell_quote(QUILLORA_SIGN_BIN) + " --verify --offline " +
                                               shell_quote(good.string()));
    EXPECT_EQ(settings.exit_code, 0) << settings.out << settings.err;
}

