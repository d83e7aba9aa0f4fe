// The program's command line: --debug, --help, --version and the document to
// open ("Open with" passes its path); everything else is ignored.
#pragma once

#include <string>
#include <vector>

namespace quillora {

struct CommandLine {
    bool debug = false;
    bool help = false;    // -h / --help: print help_text() and exit
    bool version = false; // --version: print version_text() and exit
    std::string document; // the first argument that is not an option; empty: none
};

/// Parses the arguments after the program name. Unknown options are
/// ignored, never rejected; after "--" every argument is a file name.
CommandLine parse_command_line(const std::vector<std::string>& args);

/// The option parser's help, with the program description.
std::string help_text(const std::string& program_name);

/// "<program_name> <version>\n".
std::string version_text(const std::string& program_name);

/// The version of this build, from the one place the build defines it.
const char* quillora_version();

} // namespace quillora
