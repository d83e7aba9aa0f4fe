// The program's command line: one flag, --debug; everything else is ignored.
#pragma once

#include <string>
#include <vector>

namespace quillora {

struct CommandLine {
    bool debug = false;
    bool help = false; // -h / --help: print help_text() and exit
};

/// Parses the arguments after the program name. Unknown arguments are
/// ignored, never rejected.
CommandLine parse_command_line(const std::vector<std::string>& args);

/// The option parser's help, with the program description.
std::string help_text(const std::string& program_name);

} // namespace quillora
