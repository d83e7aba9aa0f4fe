/*
 * Reads the arguments into CommandLine's flags and a document path, and builds the help and
 * version texts. Parsing never fails: unknown options are dropped, and only the first argument
 * that is not an option becomes the document.
 */
#include "command_line.h"

namespace quillora {

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine result;
    bool options_ended = false;
    for (const auto& arg : args) {
        // A lone "-" is not an option because its size is 1, so it is taken as a file name; after
        // "--", arguments starting with "-" are file names too.
        const bool option = !options_ended && arg.size() > 1 && arg[0] == '-';
        if (!option) {
            // Empty arguments are skipped so they can never become the document.
            if (arg.empty())
                continue;
            // A file manager's "Open with" passes the document's path.
            if (result.document.empty())
                result.document = arg;
        } else if (arg == "--") {
            options_ended = true;
        } else if (arg == "--debug") {
            result.debug = true;
        } else if (arg == "-h" || arg == "--help") {
            result.help = true;
        } else if (arg == "--version") {
            result.version = true;
        }
        // Any other option (macOS adds -psn_...) is deliberately ignored.
    }
    return result;
}

std::string help_text(const std::string& program_name) {
    return "usage: " + program_name +
           " [-h] [--debug] [--version] [FILE.pdf]\n"
           "\n"
           "Quillora - Digital PDF Signing Tool\n"
           "\n"
           "options:\n"
           "  -h, --help  show this help message and exit\n"
           "  --debug     Enable debug logging to stderr\n"
           "  --version   show the version and exit\n"
           "\n"
           "FILE.pdf is opened in the window as the document to sign.\n";
}

std::string version_text(const std::string& program_name) {
    return program_name + " " + quillora_version() + "\n";
}

// QUILLORA_VERSION has to be defined when this file is compiled.
const char* quillora_version() { return QUILLORA_VERSION; }

} // namespace quillora
