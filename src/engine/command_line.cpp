#include "command_line.h"

namespace quillora {

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine result;
    for (const auto& arg : args) {
        if (arg == "--")
            break;
        if (arg == "--debug")
            result.debug = true;
        else if (arg == "-h" || arg == "--help")
            result.help = true;
        // Anything else (macOS adds -psn_..., desktop launchers add file
        // names) is deliberately ignored.
    }
    return result;
}

std::string help_text(const std::string& program_name) {
    return "usage: " + program_name +
           " [-h] [--debug]\n"
           "\n"
           "Quillora - Digital PDF Signing Tool\n"
           "\n"
           "options:\n"
           "  -h, --help  show this help message and exit\n"
           "  --debug     Enable debug logging to stderr\n";
}

} // namespace quillora
