#include "command_line.h"

#include <gtest/gtest.h>

TEST(CommandLine, FlagsDocumentAndUnknownArgumentsIgnored) {
    struct Case {
        std::vector<std::string> args;
        bool debug;
        bool help;
        bool version;
        std::string document;
    };
    const std::vector<Case> cases = {
        {{}, false, false, false, ""},
        {{"--debug"}, true, false, false, ""},
        {{"-psn_0_12345", "--debug", "file.pdf", "--verbose=3"}, true, false, false, "file.pdf"},
        {{"--unknown", "-x", "value"}, false, false, false, "value"},
        {{"--help"}, false, true, false, ""},
        {{"--version"}, false, false, true, ""},
        {{"--", "--debug"}, false, false, false, "--debug"},
        {{"/home/jan/Smlouva č. 5.pdf", "second.pdf"}, false, false, false, "/home/jan/Smlouva č. 5.pdf"},
        {{"-", ""}, false, false, false, "-"},
    };
    for (const auto& c : cases) {
        const auto result = quillora::parse_command_line(c.args);
        EXPECT_EQ(result.debug, c.debug);
        EXPECT_EQ(result.help, c.help);
        EXPECT_EQ(result.version, c.version);
        EXPECT_EQ(result.document, c.document);
    }
}

TEST(CommandLine, VersionComesFromTheBuild) {
    EXPECT_EQ(quillora::version_text("quillora"), std::string("quillora ") + QUILLORA_VERSION + "\n");
    EXPECT_STRNE(quillora::quillora_version(), "");
}

TEST(CommandLine, HelpNamesTheProgramAndTheFlag) {
    const std::string help = quillora::help_text("quillora");
    EXPECT_NE(help.find("Quillora - Digital PDF Signing Tool"), std::string::npos);
    EXPECT_NE(help.find("--debug     Enable debug logging to stderr"), std::string::npos);
}
