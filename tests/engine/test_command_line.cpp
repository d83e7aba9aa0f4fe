#include "command_line.h"

#include <gtest/gtest.h>

TEST(CommandLine, DebugFlagAndUnknownArgumentsIgnored) {
    struct Case {
        std::vector<std::string> args;
        bool debug;
        bool help;
    };
    const std::vector<Case> cases = {
        {{}, false, false},
        {{"--debug"}, true, false},
        {{"-psn_0_12345", "--debug", "file.pdf", "--verbose=3"}, true, false},
        {{"--unknown", "-x", "value"}, false, false},
        {{"--help"}, false, true},
        {{"--", "--debug"}, false, false},
    };
    for (const auto& c : cases) {
        const auto result = quillora::parse_command_line(c.args);
        EXPECT_EQ(result.debug, c.debug);
        EXPECT_EQ(result.help, c.help);
    }
}

TEST(CommandLine, HelpNamesTheProgramAndTheFlag) {
    const std::string help = quillora::help_text("quillora");
    EXPECT_NE(help.find("Quillora - Digital PDF Signing Tool"), std::string::npos);
    EXPECT_NE(help.find("--debug     Enable debug logging to stderr"), std::string::npos);
}
