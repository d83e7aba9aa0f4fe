// What quillora-sign loads for each kind of run, from the dynamic loader's
// own account (LD_DEBUG=files): an answer of the front (--help, --version, a
// usage mistake) loads nothing of the engine; signing with a key file loads
// the engine but neither the keychain, nor a PKCS#11 driver, nor libcurl.
// Loading a token's driver when asked is in test_sign_pkcs11.cpp.
#include "pdf_fixtures.h"
#include "test_support.h"

#include <gtest/gtest.h>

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
}

#endif
