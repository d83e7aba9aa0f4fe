// What quillora-sign loads for each kind of run, from the dynamic loader's
// own account (LD_DEBUG=files): an answer of the front (--help, --version, a
// usage mistake) loads nothing of the engine; signing with a key file loads
// the engine but neither the keychain, nor a PKCS#11 driver, nor libcurl,
// nor the XML libraries, which only reading a trusted list brings in.
// Loading a token's driver when asked is in test_sign_pkcs11.cpp.
#include "pdf_fixtures.h"
#include "test_support.h"
#include "trusted_list_fixtures.h"
#include "tsa_fixture.h"

#include "pdfsign/trusted_lists/trusted_list.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <ctime>

using namespace testsupport;
namespace fs = std::filesystem;

#if defined(__linux__) // LD_DEBUG is glibc's

namespace {

struct LoadingRun {
    CommandResult result;
    std::vector<std::string> loaded;
};

LoadingRun cli_loading(const std::string& args) {
    LoadingRun run;
    run.result = run_command_with_input("LD_DEBUG=files " + shell_quote(QUILLORA_SIGN_BIN) + " " + args, {});
    run.loaded = loaded_objects(run.result.err);
    return run;
}

std::string listed(const std::vector<std::string>& objects) {
    std::string text;
    for (const std::string& object : objects)
        text += object + "\n";
    return text;
}

// The engine and what only the engine brings in.
const char* const ENGINE_LIBRARIES[] = {"libquillora-sign-modes.so", "libqpdf.so", "libcrypto.so",
                                        "libharfbuzz.so", "libfreetype.so", "libgnutls.so"};
// What no run with a key file may load.
const char* const OPTIONAL_BACK_ENDS[] = {"libsecret-1.so", "libgio-2.0.so", "libcurl.so", "libsofthsm2.so",
                                          "opensc-pkcs11.so", "p11-kit-trust.so"};
// The trusted-list reader and what only it brings in.
const char* const LIST_READER_LIBRARIES[] = {"libquillora-list-reader.so", "libxmlsec1-openssl.so", "libxmlsec1.so",
                                             "libxml2.so", "libxslt.so", "libicuuc.so", "liblzma.so"};

fs::path sign_with_key_file(const fs::path& dir, const std::string& extra_args = "") {
    const TestPki& pki = test_pki();
    const fs::path in = write_pdf(dir / "in.pdf", make_pdf({}));
    const fs::path out = dir / "out.pdf";
    const CommandResult result = run_command(shell_quote(QUILLORA_SIGN_BIN) + " " + shell_quote(in.string()) + " --cert " +
                                             shell_quote(pki.cert_pem.string()) + " --key " +
                                             shell_quote(pki.key_pem.string()) + " --page 1 --x 50 --y 50 --tsa none --output " +
                                             shell_quote(out.string()) + extra_args);
    if (result.exit_code != 0)
        throw std::runtime_error("signing the test PDF failed: " + result.err);
    return out;
}

// A list of the lists signed by a test key, and the file that pins the key:
// the --trusted-list and --lotl-signers options that read it.
std::string pinned_list_of_lists(const fs::path& dir) {
    const std::time_t now = std::time(nullptr);
    run_openssl(dir, "genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out lotl.key");
    CertificateRequest request;
    request.common_name = "Trusted list signer";
    request.key = dir / "lotl.key";
    request.start_date = openssl_ca_date(now - 24 * 3600);
    Signer signer;
    signer.key = request.key;
    signer.cert = issue_certificate(test_pki(), dir, request);
    signer.der = der_of(signer.cert);
    ListSpec lotl;
    lotl.lotl = true;
    lotl.territory = "EU";
    lotl.issued = now - 3600;
    lotl.next_update = now + 30 * 24 * 3600;
    write_file(dir / "lotl.list.xml", sign_list(dir, "lotl", lotl, signer));
    write_file(dir / "lotl-signers.txt", pdfsign::trusted_lists::sha256_hex(signer.der) + "\n");
    return "--trusted-list " + shell_quote((dir / "lotl.list.xml").string()) + " --lotl-signers " +
           shell_quote((dir / "lotl-signers.txt").string());
}

// Settings and cached lists of the user's own stay out of the run.
std::string private_home(const fs::path& dir) {
    return "env HOME=" + shell_quote((dir / "home").string()) + " XDG_CONFIG_HOME=" +
           shell_quote((dir / "home" / ".config").string()) + " ";
}

} // namespace

TEST(SignCliLoading, TheFrontAnswersWithoutLoadingTheEngine) {
#ifndef QUILLORA_SIGN_SPLIT
    GTEST_SKIP() << "quillora-sign is built in one piece (QUILLORA_SIGN_SPLIT=OFF)";
#endif
    const std::vector<std::pair<std::string, int>> cases = {
        {"--version", 0},
        {"--help", 0},
        {"--frobnicate", 2},
        {"in.pdf --cert c.p12 --password secret", 2},
    };
    for (const auto& [args, status] : cases) {
        const LoadingRun run = cli_loading(args);
        EXPECT_EQ(run.result.exit_code, status) << args << "\n" << run.result.err;
        ASSERT_TRUE(loads(run.loaded, "libc.so")) << args << ": LD_DEBUG gave no account\n" << run.result.err;
        for (const char* library : ENGINE_LIBRARIES)
            EXPECT_FALSE(loads(run.loaded, library)) << args << " loaded " << library << "\n" << listed(run.loaded);
    }
}

TEST(SignCliLoading, SigningWithAKeyFileLoadsNoOptionalBackEnd) {
    TempDir d;
    const TestPki& pki = test_pki();
    const fs::path in = write_pdf(d / "in.pdf", make_pdf({}));
    const LoadingRun run = cli_loading(shell_quote(in.string()) + " --cert " + shell_quote(pki.cert_pem.string()) +
                                       " --key " + shell_quote(pki.key_pem.string()) +
                                       " --page 1 --x 50 --y 50 --tsa none --output " +
                                       shell_quote((d / "out.pdf").string()));
    ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
    EXPECT_TRUE(fs::exists(d / "out.pdf"));
    for (const char* library : {"libquillora-sign-modes.so", "libqpdf.so", "libcrypto.so"})
        EXPECT_TRUE(loads(run.loaded, library)) << library << "\n" << listed(run.loaded);
    for (const char* library : OPTIONAL_BACK_ENDS)
        EXPECT_FALSE(loads(run.loaded, library)) << library << "\n" << listed(run.loaded);
#ifdef QUILLORA_LIST_READER_MODULE
    // The XML libraries come only with a trusted list to read (below).
    for (const char* library : LIST_READER_LIBRARIES)
        EXPECT_FALSE(loads(run.loaded, library)) << library << "\n" << listed(run.loaded);
#endif
}

// The verifier is linked with the trusted lists' code, but the XML libraries
// come only with a list to read: a verification without lists loads none of
// them, one with a list loads the reader and the list is used.
TEST(SignCliLoading, OnlyReadingATrustedListLoadsTheXmlLibraries) {
#ifndef QUILLORA_SIGN_SPLIT
    GTEST_SKIP() << "quillora-sign is built in one piece (QUILLORA_SIGN_SPLIT=OFF)";
#endif
#ifndef QUILLORA_LIST_READER_MODULE
    GTEST_SKIP() << "the trusted-list reader is linked in (QUILLORA_LIST_READER_MODULE=OFF)";
#endif
    TempDir d;
    const fs::path signed_pdf = sign_with_key_file(d.path());

    const std::string list_args = pinned_list_of_lists(d.path());
    const std::string verify = "--verify " + shell_quote(signed_pdf.string()) + " --offline --json";
    const std::string with_list = verify + " " + list_args;
    const std::string home = private_home(d.path());
    for (const auto& [args, reads_list] : std::vector<std::pair<std::string, bool>>{{verify, false}, {with_list, true}}) {
        LoadingRun run;
        run.result = run_command_with_input(home + "LD_DEBUG=files " + shell_quote(QUILLORA_SIGN_BIN) + " " + args, {});
        run.loaded = loaded_objects(run.result.err);
        const nlohmann::json report = nlohmann::json::parse(run.result.out, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << args << "\n" << run.result.out << run.result.err;
        ASSERT_TRUE(loads(run.loaded, "libquillora-sign-modes.so")) << args << "\n" << listed(run.loaded);
        if (reads_list) {
            const nlohmann::json& lists = report["documents"][0]["trusted_lists"];
            ASSERT_EQ(lists.size(), 1u) << run.result.out;
            EXPECT_EQ(lists[0]["used"], true) << run.result.out;
        }
        for (const char* library : {"libquillora-list-reader.so", "libxmlsec1.so", "libxml2.so"})
            EXPECT_EQ(loads(run.loaded, library), reads_list) << args << ": " << library << "\n" << listed(run.loaded);
    }
}

// A program whose private folder lacks the reader (a damaged installation)
// says so when it comes to read a list, naming where it looked, and ends
// like any failed run. A copy of the program and its modes, in a folder of
// its own, stands for it.
TEST(SignCliLoading, AMissingListReaderIsReportedWhenAListIsRead) {
#if !defined(QUILLORA_SIGN_SPLIT) || !defined(QUILLORA_LIST_READER_MODULE)
    GTEST_SKIP() << "quillora-sign or the trusted-list reader is linked in";
#else
    TempDir d;
    const fs::path signed_pdf = sign_with_key_file(d.path());
    const std::string list_args = pinned_list_of_lists(d.path());
    const fs::path program = QUILLORA_SIGN_BIN;
    const fs::path build = program.parent_path().parent_path();
    const fs::path modes = QUILLORA_SIGN_MODES_FILE;
    const fs::path copy = d / "damaged";
    fs::create_directories(copy / program.parent_path().lexically_relative(build));
    fs::create_directories(copy / modes.parent_path().lexically_relative(build));
    fs::copy_file(program, copy / program.lexically_relative(build));
    fs::copy_file(modes, copy / modes.lexically_relative(build));
    ASSERT_FALSE(fs::exists(copy / modes.parent_path().lexically_relative(build) / "libquillora-list-reader.so"));

    const CommandResult run = run_command(private_home(d.path()) + shell_quote((copy / program.lexically_relative(build)).string()) +
                                          " --verify " + shell_quote(signed_pdf.string()) + " --offline " + list_args);
    EXPECT_GT(run.exit_code, 0) << run.out << run.err;
    EXPECT_LT(run.exit_code, 128) << "ended by a signal\n" << run.err;
    EXPECT_NE(run.err.find("Cannot find libquillora-list-reader.so"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find((copy / modes.parent_path().lexically_relative(build) / "libquillora-list-reader.so").string()),
              std::string::npos)
        << run.err;
#endif
}

#endif
