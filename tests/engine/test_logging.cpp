/*
 * Checks the logging setup against a log file found through HOME. setup_logging writes a
 * timestamped banner, appends to an earlier log, adds a standard-error sink and debug records when
 * debug is on, and throws when the log folder cannot be made. The fixture points HOME at a fresh
 * temporary folder before each test, so log_file_path resolves inside it. It shuts logging down
 * before restoring HOME, and log_lines reads the file back as lines for the assertions.
 */
#include "logging.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class LoggingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // When HOME was unset, old_home_ stays empty and TearDown then sets HOME to the empty
        // string rather than removing it.
        if (const char* old = std::getenv("HOME"))
            old_home_ = old;
        setenv("HOME", home_.path().c_str(), 1);
    }
    void TearDown() override {
        // Logging is shut down while HOME still names this test's folder, before the old value
        // returns.
        quillora::shutdown_logging();
        setenv("HOME", old_home_.c_str(), 1);
    }
    std::vector<std::string> log_lines() const {
        std::istringstream in(testsupport::read_file(quillora::log_file_path()));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    testsupport::TempDir home_;
    std::string old_home_;
};

// The runtime line, Qt version and bundle flag reappear in the banner as "Runtime: test", "Qt
// version: 6.4.2" and "Running from application bundle: False".
const quillora::BannerInfo BANNER{"Runtime: test", "6.4.2", false};

} // namespace

TEST_F(LoggingTest, BannerLinesInOrderWithTheFileFormat) {
    quillora::setup_logging(false, BANNER);
    quillora::log_debug("not written without debug");
    EXPECT_EQ(quillora::log_file_path(), home_.path() / "Library/Logs/Quillora/quillora.log");
    const auto lines = log_lines();
    // Nine banner lines, with the 50-character separator first; the debug record adds none because
    // debug is off.
    ASSERT_EQ(lines.size(), 9u);
    const std::regex format(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[INFO\] (.*))");
    const std::vector<std::string> expected_prefix = {
        std::string(50, '='), "Quillora starting", "Runtime: test", "Platform: ", "macOS: ",
        "Architecture: ", "Qt version: 6.4.2", "Running from application bundle: False",
        "Debug: False"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, format)) << lines[i];
        // rfind at position 0 is a prefix test; Platform, macOS and Architecture carry
        // machine-dependent values, so only their prefixes are compared.
        EXPECT_EQ(match[1].str().rfind(expected_prefix[i], 0), 0u) << lines[i];
    }
}

TEST_F(LoggingTest, DebugAddsTheShortStandardErrorSinkAndDebugRecords) {
    testing::internal::CaptureStderr();
    // The empty Qt version yields the warning record checked below, and the final true yields
    // "Running from application bundle: True".
    quillora::setup_logging(true, {"Runtime: test", "", true});
    quillora::log_debug("a debug record");
    quillora::log_error("Fatal error in main()", "std::runtime_error: boom\n  frame");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[INFO] Quillora starting\n"), std::string::npos);
    EXPECT_NE(err.find("[WARNING] Could not determine the Qt version\n"), std::string::npos);
    EXPECT_NE(err.find("[INFO] Running from application bundle: True\n"), std::string::npos);
    EXPECT_NE(err.find("[INFO] Debug: True\n"), std::string::npos);
    EXPECT_NE(err.find("[DEBUG] a debug record\n"), std::string::npos);
    const auto lines = log_lines();
    ASSERT_GE(lines.size(), 3u);
    // A multi-line error detail follows its record line without a timestamp, so the file ends with
    // the debug record, the error record and the two detail lines.
    EXPECT_NE(lines[lines.size() - 4].find("[DEBUG] a debug record"), std::string::npos);
    EXPECT_NE(lines[lines.size() - 3].find("[ERROR] Fatal error in main()"), std::string::npos);
    EXPECT_EQ(lines[lines.size() - 2], "std::runtime_error: boom");
    EXPECT_EQ(lines.back(), "  frame");
}

TEST_F(LoggingTest, AnExistingLogIsAppendedTo) {
    fs::create_directories(quillora::log_file_path().parent_path());
    testsupport::write_file(quillora::log_file_path(), "earlier run\n");
    quillora::setup_logging(false, BANNER);
    const auto lines = log_lines();
    // One earlier line plus the nine banner lines, with the earlier line left first.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines.front(), "earlier run");
}

TEST_F(LoggingTest, ALogFolderThatCannotBeCreatedThrows) {
    // A plain file named Library blocks creating the Library/Logs/Quillora folder beneath it.
    testsupport::write_file(home_.path() / "Library", "a file where the folder should be");
    EXPECT_THROW(quillora::setup_logging(false, BANNER), std::runtime_error);
}

TEST_F(LoggingTest, StackTraceHasFrames) {
    const std::string trace = quillora::stack_trace();
    EXPECT_EQ(trace.rfind("Stack trace", 0), 0u);
    EXPECT_NE(trace.find('\n'), std::string::npos);
}
