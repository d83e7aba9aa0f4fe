// The user's own time-stamp authority: which addresses and accounts the
// dialog takes, and what the settings file keeps of them.
#include "config.h"
#include "own_tsa.h"
#include "settings.h"
#include "translations.h"

#include "pdfsign/longterm/http.h"

#include <gtest/gtest.h>

#include <string>

using namespace quillora;

// Each row goes through check_own_tsa, which returns a single problem per input; an empty address
// reports NoAddress even when user and password are filled.
TEST(OwnTsa, AddressAndAccountRules) {
    struct Case {
        std::string url;
        std::string user;
        std::string password;
        OwnTsaProblem expected;
    };
    const Case cases[] = {
        {"https://tsa.example.com/tsr", "", "", OwnTsaProblem::None},
        {"https://tsa.example.com/tsr", "alice", "s3cret pass", OwnTsaProblem::None},
        {"HTTPS://tsa.example.com:8443/tsr?x=1", "alice", "pw", OwnTsaProblem::None},
        {"http://tsa.example.com/", "", "", OwnTsaProblem::None}, // no account: nothing to protect
        {"http://127.0.0.1:8080/tsa", "alice", "pw", OwnTsaProblem::None},
        {"http://127.0.0.1", "alice", "pw", OwnTsaProblem::None},
        {"https://[::1]:8443/", "alice", "pw", OwnTsaProblem::None},
        {"", "", "", OwnTsaProblem::NoAddress},
        {"", "alice", "pw", OwnTsaProblem::NoAddress},
        {"ftp://tsa.example.com/", "", "", OwnTsaProblem::BadAddress},
        {"tsa.example.com", "", "", OwnTsaProblem::BadAddress},
        {"file:///etc/passwd", "", "", OwnTsaProblem::BadAddress},
        {"https://", "", "", OwnTsaProblem::BadAddress},
        {"https:///tsr", "", "", OwnTsaProblem::BadAddress},
        {"https://tsa.example.com:/", "", "", OwnTsaProblem::BadAddress},
        {"https://tsa.example.com:84x3/", "", "", OwnTsaProblem::BadAddress},
        {"https://tsa.example .com/", "", "", OwnTsaProblem::BadAddress},
        {"https://tsa.example.com/\r\nX-Evil: 1", "", "", OwnTsaProblem::BadAddress},
        {"https://[::1/", "", "", OwnTsaProblem::BadAddress},
        {"https://alice:pw@tsa.example.com/", "", "", OwnTsaProblem::AccountInAddress},
        {"https://alice@tsa.example.com/", "", "", OwnTsaProblem::AccountInAddress},
        {"https://tsa.example.com/", "", "pw", OwnTsaProblem::NoUser},
        {"https://tsa.example.com/", "alice", "", OwnTsaProblem::NoPassword},
        {"http://tsa.example.com/", "alice", "pw", OwnTsaProblem::PasswordInClear},
        {"http://localhost:8080/", "alice", "pw", OwnTsaProblem::PasswordInClear},
        {"http://127.0.0.1.evil.example/", "alice", "pw", OwnTsaProblem::PasswordInClear},
        {"http://127.0.0.2/", "alice", "pw", OwnTsaProblem::PasswordInClear},
    };
    for (const Case& c : cases) {
        // The trace joins the three inputs so a failing row can be told apart.
        SCOPED_TRACE(c.url + " | " + c.user + " | " + c.password);
        const OwnTsaProblem problem = check_own_tsa(c.url, c.user, c.password);
        EXPECT_EQ(problem, c.expected);
        // An accepted account is one the library sends as well.
        if (problem == OwnTsaProblem::None && !c.user.empty()) {
            EXPECT_TRUE(pdfsign::basic_auth_allowed(c.url));
        }
    }
}

TEST(OwnTsa, EveryProblemHasItsTextInBothLanguages) {
    // None has the empty key; each of the six other problems must map to a translation entry
    // holding exactly two texts.
    EXPECT_STREQ(own_tsa_problem_key(OwnTsaProblem::None), "");
    for (const OwnTsaProblem problem :
         {OwnTsaProblem::NoAddress, OwnTsaProblem::BadAddress, OwnTsaProblem::AccountInAddress,
          OwnTsaProblem::NoUser, OwnTsaProblem::NoPassword, OwnTsaProblem::PasswordInClear}) {
        const std::string key = own_tsa_problem_key(problem);
        SCOPED_TRACE(key);
        ASSERT_TRUE(TRANSLATIONS.count(key));
        EXPECT_EQ(TRANSLATIONS.at(key).size(), 2u);
    }
    Translator english("en");
    // The English text is compared in full, so any change to its wording shows up here.
    EXPECT_EQ(english.get(own_tsa_problem_key(OwnTsaProblem::PasswordInClear)),
              "A password is sent only over https:// (or to 127.0.0.1 on this computer), never in the clear "
              "over http://.");
}

TEST(OwnTsa, SettingsKeepAddressAndUserOnly) {
    // own_tsa_settings produces the changes to save: the choice "other" plus address and user,
    // never a password, in the key order shown; reading them back gives the same OwnTsa.
    const OwnTsa own{"https://tsa.example.com/tsr", "alice"};
    const Settings changes = own_tsa_settings(own);
    EXPECT_EQ(serialize_settings(changes),
              R"({"tsa": "other", "tsa_url": "https://tsa.example.com/tsr", "tsa_user": "alice"})");
    EXPECT_EQ(own_tsa_from_settings(changes), own);

    // Hand-edited values the dialog would refuse are not taken.
    struct Case {
        const char* json;
        std::optional<OwnTsa> expected;
    };
    // Reading applies the dialog's rules again: a missing user reads as empty, while a missing or
    // non-string address, another scheme, an account over http to another host, or an account
    // inside the address give no OwnTsa.
    const Case cases[] = {
        {R"({"tsa_url": "https://tsa.example.com/"})", OwnTsa{"https://tsa.example.com/", ""}},
        {R"({"tsa_url": "http://127.0.0.1:9/", "tsa_user": "bob"})", OwnTsa{"http://127.0.0.1:9/", "bob"}},
        {R"({})", std::nullopt},
        {R"({"tsa_url": 42})", std::nullopt},
        {R"({"tsa_url": "ftp://tsa.example.com/"})", std::nullopt},
        {R"({"tsa_url": "http://tsa.example.com/", "tsa_user": "bob"})", std::nullopt},
        {R"({"tsa_url": "https://bob:pw@tsa.example.com/"})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(own_tsa_from_settings(Settings::parse(c.json)), c.expected);
    }
}

TEST(OwnTsa, RememberedChoice) {
    struct Case {
        const char* json;
        std::string expected;
    };
    // A known choice name is kept as stored; "other" becomes OWN_TSA_CHOICE only when an
    // acceptable tsa_url is kept, and anything else, including an unknown name or a non-string
    // value, falls back to DEFAULT_TSA.
    const Case cases[] = {
        {R"({})", DEFAULT_TSA},
        {R"({"tsa": "Bez TSA"})", "Bez TSA"},
        {R"({"tsa": "FreeTSA"})", "FreeTSA"},
        {R"({"tsa": "other", "tsa_url": "https://tsa.example.com/"})", OWN_TSA_CHOICE},
        {R"({"tsa": "other"})", DEFAULT_TSA},                                 // no address kept
        {R"({"tsa": "other", "tsa_url": "ftp://tsa.example.com/"})", DEFAULT_TSA}, // one the dialog refuses
        {R"({"tsa": "Unknown TSA"})", DEFAULT_TSA},
        {R"({"tsa": true})", DEFAULT_TSA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(remembered_tsa_choice(Settings::parse(c.json)), c.expected);
    }
}
