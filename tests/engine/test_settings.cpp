/*
 * Tests the JSON settings file kept in HOME as .quillora_settings. load_settings falls back to the
 * default object {"language": "en"} when the file is missing, damaged or a folder. save_settings
 * merges a set of changes into what is on disk at that moment, keeping unknown members where they
 * stood and appending new keys. The written form is one line with ": " and ", " separators, and
 * every byte outside printable ASCII is escaped. The fixture points HOME at a fresh temporary
 * folder per test and restores it afterwards.
 */
#include "settings.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include <sys/stat.h>

namespace fs = std::filesystem;
using quillora::Settings;

namespace {

// Points HOME at a fresh folder for the duration of one test.
class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* old = std::getenv("HOME"))
            old_home_ = old;
        setenv("HOME", home_.path().c_str(), 1);
    }
    // An unset HOME comes back as the empty string, not removed.
    void TearDown() override { setenv("HOME", old_home_.c_str(), 1); }

    fs::path file() const { return home_.path() / ".quillora_settings"; }
    std::string content() const { return testsupport::read_file(file()); }
    void put(const std::string& bytes) const { testsupport::write_file(file(), bytes); }

    testsupport::TempDir home_;
    std::string old_home_;
};

// The defaults, expected whenever the file cannot be read as an object.
Settings defaults() { return Settings::parse(R"({"language": "en"})"); }

} // namespace

TEST_F(SettingsTest, MissingFileGivesExactlyTheDefaults) {
    EXPECT_EQ(quillora::settings_file(), file());
    EXPECT_EQ(quillora::load_settings(), defaults());
    // Loading a missing file does not create it.
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingsTest, FirstSaveOfLanguageWritesEighteenCharacters) {
    quillora::save_settings({{"language", "cs"}});
    EXPECT_EQ(content(), R"({"language": "cs"})");
    // The 18 bytes are 1 brace + 10 for the quoted key + colon and space + 4 for the quoted value
    // + 1 brace.
    EXPECT_EQ(content().size(), 18u);
}

TEST_F(SettingsTest, FirstSaveOfAnotherKeyKeepsTheDefaultLanguageFirst) {
    quillora::save_settings({{"last_certificate_path", "/home/u/cert.p12"}});
    // With no file, the default language is written first and the new key after it.
    EXPECT_EQ(content(), R"({"language": "en", "last_certificate_path": "/home/u/cert.p12"})");
}

TEST_F(SettingsTest, DamagedFilesLoadAsDefaultsAndAreReplacedOnSave) {
    // 3 MiB of bytes from a fixed seed, so the garbage case is the same on every run.
    std::string garbage(3 * 1024 * 1024, '\0');
    std::mt19937 rng(7);
    for (auto& c : garbage)
        c = static_cast<char>(rng());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"broken", R"({"language": "cs")"},
        {"array", R"(["language", "cs"])"},
        {"number", "42"},
        {"string", R"("cs")"},
        {"invalid utf-8", "{\"language\": \"c\xff\xfe\"}"},
        {"deeply nested", std::string(100000, '[') + std::string(100000, ']')},
        {"deeply nested member", "{\"a\": " + std::string(5000, '[') + std::string(5000, ']') + "}"},
        {"garbage", garbage},
    };
    // Every case, down to 100000 nested brackets, must load as defaults, and the save that follows
    // replaces the whole content instead of merging into it.
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        put(bytes);
        EXPECT_EQ(quillora::load_settings(), defaults());
        quillora::save_settings({{"remember_certificate", false}});
        EXPECT_EQ(content(), R"({"language": "en", "remember_certificate": false})");
    }
}

TEST_F(SettingsTest, AFolderInPlaceOfTheFileLoadsDefaultsAndSaveFailsQuietly) {
    fs::create_directory(file());
    EXPECT_EQ(quillora::load_settings(), defaults());
    quillora::save_settings({{"language", "cs"}});
    EXPECT_TRUE(fs::is_directory(file()));
    // No temporary file is left behind by the failed write.
    EXPECT_EQ(std::distance(fs::directory_iterator(home_.path()), fs::directory_iterator()), 1);
}

TEST_F(SettingsTest, UnwritableHomeKeepsTheOldFileIntact) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root ignores folder permissions";
    put(R"({"language": "cs"})");
    // 0500 leaves the owner read and search but no write on the folder, so no file can be created
    // in it; write permission returns before the content is checked.
    chmod(home_.path().c_str(), 0500);
    quillora::save_settings({{"language", "en"}});
    chmod(home_.path().c_str(), 0700);
    EXPECT_EQ(content(), R"({"language": "cs"})");
}

TEST_F(SettingsTest, EmptyObjectStaysEmptyAndSaveWritesOnlyTheKey) {
    put("{}");
    // An empty object is a readable file, so no default language is added on load or on save.
    EXPECT_EQ(quillora::load_settings(), Settings::object());
    quillora::save_settings({{"language", "cs"}});
    EXPECT_EQ(content(), R"({"language": "cs"})");
}

TEST_F(SettingsTest, UnknownMembersSurviveInPlaceWithTheirValues) {
    put("{\n  \"zeta\": {\"n\": [1, 2.5, null, true, {\"x\": \"y\"}], \"e\": {}},\n"
        "  \"language\": \"en\",\n  \"big\": 12345678901234567890,\n  \"neg\": -3,\n"
        "  \"exp\": 1e300,\n  \"list\": []\n}\n");
    quillora::save_settings({{"language", "cs"}, {"remember_certificate", true}});
    // Unknown members keep their order and values; the big integer keeps all its digits, 1e300 is
    // rewritten as 1e+300, and keys new to the file go at the end.
    EXPECT_EQ(content(),
              R"({"zeta": {"n": [1, 2.5, null, true, {"x": "y"}], "e": {}}, "language": "cs", )"
              R"("big": 12345678901234567890, "neg": -3, "exp": 1e+300, "list": [], )"
              R"("remember_certificate": true})");
}

TEST_F(SettingsTest, WrittenFormEscapesEverythingOutsidePrintableAscii) {
    const std::string path = "/Users/jiří/Dokumenty/a\"b\\c/d\te\n😀\x7f\x01.p12";
    quillora::save_settings({{"last_certificate_path", path}});
    EXPECT_EQ(content(), R"({"language": "en", "last_certificate_path": )"
                         R"("/Users/ji\u0159\u00ed/Dokumenty/a\"b\\c/d\te\n\ud83d\ude00\u007f\u0001.p12"})");
    for (const unsigned char c : content())
        EXPECT_TRUE(c >= 0x20 && c <= 0x7e) << int(c);
    EXPECT_EQ(quillora::settings_string(quillora::load_settings(), "last_certificate_path"), path);
}

TEST_F(SettingsTest, ControlCharactersUseTheirShortEscapes) {
    EXPECT_EQ(quillora::serialize_settings(Settings("\b\f\n\r\t/")), R"("\b\f\n\r\t/")");
}

TEST_F(SettingsTest, UntickingRememberKeepsTheStoredPath) {
    quillora::save_settings({{"last_certificate_path", "/c.p12"}});
    // Storing remember_certificate as false leaves the remembered path in the file.
    quillora::save_settings({{"remember_certificate", false}});
    EXPECT_EQ(content(),
              R"({"language": "en", "last_certificate_path": "/c.p12", "remember_certificate": false})");
}

TEST_F(SettingsTest, ValuesOfTheWrongTypeReadAsAbsent) {
    put(R"({"language": 5, "remember_certificate": "yes", "last_certificate_path": ["x"]})");
    const Settings settings = quillora::load_settings();
    // A member of the wrong type reads as absent instead of being converted.
    EXPECT_EQ(quillora::settings_string(settings, "language"), std::nullopt);
    EXPECT_EQ(quillora::settings_bool(settings, "remember_certificate"), std::nullopt);
    EXPECT_EQ(quillora::settings_string(settings, "last_certificate_path"), std::nullopt);
}

TEST_F(SettingsTest, ASaveKeepsAKeyWrittenByAnotherProcessMeanwhile) {
    quillora::save_settings({{"language", "cs"}});
    // Another process rewriting the file between two saves is simulated by put; the next save
    // reads the file again and keeps its key.
    put(R"({"language": "cs", "last_certificate_path": "/other.p12"})");
    quillora::save_settings({{"remember_certificate", true}});
    EXPECT_EQ(content(), R"({"language": "cs", "last_certificate_path": "/other.p12", )"
                         R"("remember_certificate": true})");
}

TEST_F(SettingsTest, MalformedUtf8IsReplacedSoTheFileStaysReadable) {
    // Encoded surrogates, overlong forms and stray bytes can come in through
    // raw file-system paths; none may turn into an escape the reader rejects.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\xed\xa0\x80z", R"("a\ufffd\ufffd\ufffdz")"},
        {"\xc0\x80", R"("\ufffd\ufffd")"},
        {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},
        {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
        {"end\xe2\x82", R"("end\ufffd\ufffd")"},
        {"\xff", R"("\ufffd")"},
    };
    for (const auto& [raw, written] : cases) {
        SCOPED_TRACE(written);
        EXPECT_EQ(quillora::serialize_settings(Settings(raw)), written);
        quillora::save_settings({{"last_certificate_path", raw}, {"language", "cs"}});
        // Reading language back as "cs" shows that the file still parses after the bad path was
        // written into it.
        EXPECT_EQ(quillora::settings_string(quillora::load_settings(), "language"), "cs");
    }
}
