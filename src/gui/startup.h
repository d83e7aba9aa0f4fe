// Start-up sequence of the program and its last-resort error handler.
#pragma once

#include <string>

namespace quillora {

/// Parses the command line, sets up logging, reads the settings, sets the UI
/// language, runs the main window until it is closed and returns the exit
/// status. An error after logging is set up is logged as "Fatal error in
/// main()", shown in a box and thrown again.
int run_application(int argc, char** argv);

/// The std::terminate handler: logs "Uncaught exception", shows the
/// unexpected-error box if it can and ends the process with a failure status.
[[noreturn]] void last_resort_handler();

/// The banner's runtime line.
std::string runtime_description();

} // namespace quillora
