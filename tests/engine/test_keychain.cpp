// Certificate password memory against a real Secret Service.
//
// The tests that write to a keyring run only under scripts/with-keyring,
// which provides a private, unlocked gnome-keyring; anywhere else they skip,
// so a developer's own keyring is never written to. The cases without a
// reachable keychain run in a child process (this binary again, filtered to
// the same test), because libsecret keeps its connection for the life of a
// process.

#include "keychain.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quillora::_get_keychain_account;
using quillora::get_certificate_password;
using quillora::KEYCHAIN_SERVICE;
using quillora::save_certificate_password;
using quillora::forget_tsa_password;
using quillora::get_tsa_password;
using quillora::save_tsa_password;
using testsupport::run_command;
using testsupport::shell_quote;

#if defined(__linux__)
// Set by scripts/with-keyring for the command it runs.
bool private_keyring() {
    const char* value = std::getenv("QUILLORA_TEST_KEYRING");
    return value != nullptr && std::string(value) == "1";
}

// The role a child process plays; empty in the test run itself.
std::string child_role() {
    const char* value = std::getenv("QUILLORA_KEYCHAIN_CHILD");
    return value != nullptr ? value : "";
}

fs::path with_keyring_script() {
    return fs::path(QUILLORA_TEST_DATA).parent_path().parent_path() / "scripts" / "with-keyring";
}

// Runs this binary again, filtered to the current test, with `role` set and
// `prefix` (an environment or a wrapper command) in front.
testsupport::CommandResult run_child(const std::string& role, const std::string& prefix) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    return run_command("QUILLORA_KEYCHAIN_CHILD=" + shell_quote(role) + " " + prefix + " timeout 120 " +
                       shell_quote(self) + " --gtest_filter=" + shell_quote(filter) + " 2>&1");
}

// One item as `secret-tool search --all` shows it: what a user sees in a
// keyring browser.
struct ShownItems {
    int count = 0;
    std::string label;
    std::string secret;
    std::string service;
    std::string account;
};

ShownItems shown_items(const std::string& account) {
    // secret-tool writes the item headers, label and secret to standard
    // output and the attributes to standard error.
    const auto result = run_command("secret-tool search --all service " + shell_quote(KEYCHAIN_SERVICE) +
                                    " account " + shell_quote(account));
    ShownItems items;
    std::istringstream lines(result.out + "\n" + result.err);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("[/", 0) == 0) {
            ++items.count;
            continue;
        }
        const auto equals = line.find(" = ");
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 3);
        if (key == "label")
            items.label = value;
        else if (key == "secret")
            items.secret = value;
        else if (key == "attribute.service")
            items.service = value;
        else if (key == "attribute.account")
            items.account = value;
    }
    return items;
}

std::string independent_md5_16(const std::string& text) {
    const auto result = run_command("printf '%s' " + shell_quote(text) + " | md5sum");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out.substr(0, 16);
}

#endif // __linux__

// ---------------------------------------------------------------------------
// Account names: no keyring needed.

TEST(KeychainAccount, IsMd5OfTheUtf8PathCutTo16HexDigits) {
    // Expected values from `printf '%s' PATH | md5sum | cut -c1-16`.
    struct Case {
        std::string path;
        std::string account;
    };
    const std::vector<Case> cases = {
        {"/home/jan/certs/cert.p12", "587a3c4882f7256b"},
        {"/home/jan/./certs/cert.p12", "b755640e41457855"}, // never normalised
        {"cert.p12", "5cbd38ec2a68a3b3"},
        {"", "d41d8cd98f00b204"},
        {"/Users/jan/Documents/My Certificates/podpis.pfx", "7c1d0779dd2c11c8"},
        {"/Users/jiří/Podpisy/cert.p12", "a01df372dfb175ab"},
        {"/tmp/\xc5\x99.p12", "72f486c129ed469d"},   // ř precomposed (NFC)
        {"/tmp/r\xcc\x8c.p12", "59467d457bd33fbf"},  // r + combining caron (NFD)
    };
    const std::regex sixteen_hex("[0-9a-f]{16}");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string account = _get_keychain_account(c.path);
        EXPECT_EQ(account, c.account);
        EXPECT_TRUE(std::regex_match(account, sixteen_hex));
        EXPECT_EQ(_get_keychain_account(c.path), account); // same input, same name
    }
}

TEST(KeychainAccount, ServiceIsQuillora) { EXPECT_STREQ(KEYCHAIN_SERVICE, "Quillora"); }

TEST(KeychainAccount, EmptyPasswordNeverTouchesTheKeychain) {
    // No keyring is needed: the call must return before reaching for one,
    // and so say nothing either.
    testing::internal::CaptureStdout();
    const bool stored = save_certificate_password("/nowhere/cert.p12", "");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(stored);
    EXPECT_EQ(out, "");
}

// ---------------------------------------------------------------------------
// Against the private Secret Service (Linux; the Mac backend is checked by hand).

#if defined(__linux__)

class Keychain : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!private_keyring())
            GTEST_SKIP() << "keychain tests need a private Secret Service: run them as "
                            "scripts/with-keyring <test binary>";
    }

    std::string cert(const std::string& relative) const {
        const fs::path path = dir_ / relative;
        fs::create_directories(path.parent_path());
        return path.string();
    }

    // Stores and expects success without a word on standard output.
    void store(const std::string& path, const std::string& password) {
        testing::internal::CaptureStdout();
        const bool stored = save_certificate_password(path, password);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(stored) << path;
        EXPECT_EQ(out, "");
    }

    testsupport::TempDir dir_;
};

TEST_F(Keychain, ItemCarriesServiceAccountAndLabelAUserSees) {
    struct Case {
        std::string path;
        std::string label;
    };
    const std::vector<Case> cases = {
        {cert("certs/cert.p12"), "Quillora: cert.p12"},
        {cert("Můj podpis/podpis 2024.pfx"), "Quillora: podpis 2024.pfx"},
        {"cert.p12", "Quillora: cert.p12"}, // no folder at all
    };
    const std::regex sixteen_hex("[0-9a-f]{16}");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        store(c.path, "Heslo-42");
        const std::string account = _get_keychain_account(c.path);
        const ShownItems items = shown_items(account);
        EXPECT_EQ(items.count, 1);
        EXPECT_EQ(items.label, c.label);
        EXPECT_EQ(items.service, "Quillora");
        EXPECT_EQ(items.account, account);
        EXPECT_TRUE(std::regex_match(items.account, sixteen_hex));
        EXPECT_EQ(items.secret, "Heslo-42");
        EXPECT_EQ(get_certificate_password(c.path), "Heslo-42");
    }
}

TEST_F(Keychain, EmptyPasswordStoresNothingAndKeepsTheEarlierOne) {
    const std::string path = cert("cert.p12");
    EXPECT_FALSE(save_certificate_password(path, ""));
    EXPECT_EQ(shown_items(_get_keychain_account(path)).count, 0);
    EXPECT_EQ(get_certificate_password(path), std::nullopt);

    store(path, "earlier");
    EXPECT_FALSE(save_certificate_password(path, ""));
    EXPECT_EQ(get_certificate_password(path), "earlier");
    EXPECT_EQ(shown_items(_get_keychain_account(path)).count, 1);
}

TEST_F(Keychain, SecondStoreReplacesTheFirst) {
    const std::string path = cert("cert.p12");
    store(path, "first");
    store(path, "second");
    const ShownItems items = shown_items(_get_keychain_account(path));
    EXPECT_EQ(items.count, 1);
    EXPECT_EQ(items.secret, "second");
    EXPECT_EQ(get_certificate_password(path), "second");
}

TEST_F(Keychain, TwoPathsGiveTwoItems) {
    // Same file name, so the same label: only the account tells them apart.
    const std::string a = cert("a/cert.p12");
    const std::string b = cert("b/cert.p12");
    store(a, "password-a");
    store(b, "password-b");
    EXPECT_NE(_get_keychain_account(a), _get_keychain_account(b));
    EXPECT_EQ(shown_items(_get_keychain_account(a)).count, 1);
    EXPECT_EQ(shown_items(_get_keychain_account(b)).count, 1);
    EXPECT_EQ(get_certificate_password(a), "password-a");
    EXPECT_EQ(get_certificate_password(b), "password-b");
}

TEST_F(Keychain, SameFileThroughAnotherPathIsAnotherItem) {
    const std::string plain = cert("certs/cert.p12");
    const std::string dotted = (dir_.path() / "." / "certs" / "cert.p12").string();
    store(plain, "secret");
    EXPECT_EQ(get_certificate_password(dotted), std::nullopt);
}

TEST_F(Keychain, MissingItemReturnsNothingAndSaysNothing) {
    testing::internal::CaptureStdout();
    const auto password = get_certificate_password(cert("never-stored.p12"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(password, std::nullopt);
    EXPECT_EQ(out, "");
}

TEST_F(Keychain, LookupTrimsWhiteSpaceAtBothEnds) {
    struct Case {
        std::string stored;
        std::string returned;
    };
    const std::vector<Case> cases = {
        {"secret ", "secret"},
        {" \t secret\r\n", "secret"},
        {"two words", "two words"},
        {"   ", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("stored \"" + c.stored + "\"");
        const std::string path = cert("trim-" + std::to_string(n++) + ".p12");
        store(path, c.stored);
        EXPECT_EQ(get_certificate_password(path), c.returned);
    }
    // The keychain keeps what it was given; only the look-up trims.
    const auto kept = run_command("secret-tool lookup service Quillora account " +
                                  shell_quote(_get_keychain_account(cert("trim-0.p12"))));
    EXPECT_EQ(kept.out, "secret ");
}

// The backend wipes whatever the caller's string held and fills it with the
// secret alone, short (in-place) or long (allocated) alike.
TEST_F(Keychain, BackendLookupReplacesWhatTheStringHeld) {
    for (const std::string secret : {"short", "a much longer password than fits in place, with ž"}) {
        SCOPED_TRACE(secret);
        const std::string path = cert("backend-" + std::to_string(secret.size()) + ".p12");
        store(path, secret);
        std::string out(300, 'x');
        const auto outcome =
            quillora::detail::keychain_backend_lookup(KEYCHAIN_SERVICE, _get_keychain_account(path), out);
        EXPECT_EQ(outcome.status, quillora::detail::KeychainStatus::Ok);
        EXPECT_EQ(out, secret);
    }
}

TEST_F(Keychain, NonAsciiPathIsDigestedOverItsUtf8Bytes) {
    const std::string path = cert("Podpisy/Jiří Dvořák.p12");
    const std::string account = independent_md5_16(path);
    EXPECT_EQ(_get_keychain_account(path), account);
    store(path, "heslo-ěščřžý");
    const ShownItems items = shown_items(account);
    EXPECT_EQ(items.count, 1);
    EXPECT_EQ(items.label, "Quillora: Jiří Dvořák.p12");
    EXPECT_EQ(items.secret, "heslo-ěščřžý");
    EXPECT_EQ(get_certificate_password(path), "heslo-ěščřžý");
}

TEST_F(Keychain, ItemIsFoundByServiceAndAccountAlone) {
    // An item another tool made with the same two attributes is ours too,
    // and once cleared there, it is gone for us.
    const std::string path = cert("cert.p12");
    const std::string account = _get_keychain_account(path);
    const auto made = run_command("printf '%s' 'from-secret-tool' | secret-tool store --label=elsewhere "
                                  "service Quillora account " + shell_quote(account));
    ASSERT_EQ(made.exit_code, 0) << made.err;
    EXPECT_EQ(get_certificate_password(path), "from-secret-tool");

    store(path, "ours");
    const ShownItems items = shown_items(account);
    EXPECT_EQ(items.count, 1);
    EXPECT_EQ(items.label, "Quillora: cert.p12");

    ASSERT_EQ(run_command("secret-tool clear service Quillora account " + shell_quote(account)).exit_code, 0);
    EXPECT_EQ(get_certificate_password(path), std::nullopt);
}

TEST_F(Keychain, TimeStampPasswordPerAddressAndUserKeptAsTyped) {
    const std::string url = "https://tsa.example.com/tsr";
    EXPECT_FALSE(save_tsa_password(url, "alice", ""));
    EXPECT_EQ(get_tsa_password(url, "alice"), std::nullopt);
    // Blanks at the ends belong to the password here.
    ASSERT_TRUE(save_tsa_password(url, "alice", " s3cret pass "));
    EXPECT_EQ(get_tsa_password(url, "alice"), " s3cret pass ");
    // Neither another user nor another address gets it.
    EXPECT_EQ(get_tsa_password(url, "bob"), std::nullopt);
    EXPECT_EQ(get_tsa_password("https://other.example.com/tsr", "alice"), std::nullopt);
    // Nor does a certificate whose path happens to be the address.
    EXPECT_EQ(get_certificate_password(url), std::nullopt);
    forget_tsa_password(url, "alice");
    EXPECT_EQ(get_tsa_password(url, "alice"), std::nullopt);
}

// ---------------------------------------------------------------------------
// A keyring that says no: the default collection is locked and no prompt can
// be shown, so the service refuses. That is not "unreachable": no diagnostic.

TEST(KeychainRefused, LockedCollectionGivesFalseAndNothingWithoutDiagnostic) {
    const std::string secret = "Locked-Out-7";
    if (child_role() == "locked") {
        const std::string path = "/certs/locked/cert.p12";
        ASSERT_TRUE(save_certificate_password(path, secret));
        const auto locked = run_command(
            "collection=$(dbus-send --session --dest=org.freedesktop.secrets --print-reply "
            "/org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias string:default "
            "| sed -n 's/.*object path \"\\(.*\\)\".*/\\1/p') && "
            "dbus-send --session --dest=org.freedesktop.secrets --print-reply /org/freedesktop/secrets "
            "org.freedesktop.Secret.Service.Lock array:objpath:\"$collection\"");
        ASSERT_EQ(locked.exit_code, 0) << locked.out << locked.err;

        testing::internal::CaptureStdout();
        const auto password = get_certificate_password(path);
        const bool stored = save_certificate_password("/certs/locked/other.p12", secret);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(password, std::nullopt);
        EXPECT_FALSE(stored);
        EXPECT_EQ(out, "");
        return;
    }
    if (!child_role().empty())
        GTEST_SKIP();
    if (!private_keyring())
        GTEST_SKIP() << "needs scripts/with-keyring (it runs a second private keyring of its own)";
    // A keyring of its own, so that locking it disturbs no other test.
    const auto child = run_child("locked", shell_quote(with_keyring_script().string()));
    EXPECT_EQ(child.exit_code, 0) << child.out;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
    EXPECT_EQ(child.out.find(secret), std::string::npos) << child.out;
}

// ---------------------------------------------------------------------------
// No keychain reachable: one diagnostic line each, false and nothing.

TEST(KeychainUnreachable, PrintsOneDiagnosticLineAndGivesFalseAndNothing) {
    const std::string secret = "Never-Shown-9";
    if (child_role() == "unreachable") {
        const std::string path = "/certs/cert.p12";
        testing::internal::CaptureStdout();
        const bool stored = save_certificate_password(path, secret);
        const std::string store_out = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        const auto password = get_certificate_password(path);
        const std::string lookup_out = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        const bool stored_empty = save_certificate_password(path, "");
        const std::string empty_out = testing::internal::GetCapturedStdout();

        EXPECT_FALSE(stored);
        EXPECT_EQ(password, std::nullopt);
        EXPECT_FALSE(stored_empty);
        EXPECT_EQ(empty_out, "");
        const std::regex one_line("Keychain not available \\((store|lookup)\\): [^\n]+\n");
        EXPECT_TRUE(std::regex_match(store_out, one_line)) << store_out;
        EXPECT_TRUE(std::regex_match(lookup_out, one_line)) << lookup_out;
        EXPECT_EQ(store_out.find(secret), std::string::npos);
        // For the parent to see.
        std::cout << "store said: " << store_out << "lookup said: " << lookup_out << std::flush;
        return;
    }
    if (!child_role().empty())
        GTEST_SKIP();

    testsupport::TempDir dir;
    // A bus with no service folders: nothing owns org.freedesktop.secrets and
    // nothing can be activated to own it.
    testsupport::write_file(dir / "bus.conf", R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + dir.path().string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    fs::create_directories(dir / "run");
    struct Case {
        std::string name;
        std::string prefix;
    };
    const std::vector<Case> cases = {
        {"bus address leads nowhere",
         "DBUS_SESSION_BUS_ADDRESS=" + shell_quote("unix:path=" + (dir / "no-such-bus").string())},
        {"no bus address and no display",
         "env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY XDG_RUNTIME_DIR=" + shell_quote((dir / "run").string())},
        {"bus without a Secret Service",
         "dbus-run-session --config-file=" + shell_quote((dir / "bus.conf").string()) + " --"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto child = run_child("unreachable", c.prefix);
        EXPECT_EQ(child.exit_code, 0) << child.out;
        EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
        EXPECT_NE(child.out.find("store said: Keychain not available (store): "), std::string::npos)
            << child.out;
        EXPECT_NE(child.out.find("lookup said: Keychain not available (lookup): "), std::string::npos)
            << child.out;
        EXPECT_EQ(child.out.find(secret), std::string::npos) << child.out;
    }
}

#endif // __linux__

} // namespace
