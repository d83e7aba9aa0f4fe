// Start-up sequence of the program and its last-resort error handler.
#pragma once

#include <functional>
#include <string>

namespace quillora {

class QuilloraApp;

/// Parses the command line, sets up logging, reads the settings, sets the UI
/// language, runs the main window until it is closed and returns the exit
/// status. An error after logging is set up is logged as "Fatal error in
/// main()", shown in a box and thrown again.
int run_application(int argc, char** argv);

/// The window's part of the start, on a running QApplication: reads the
/// settings file (once), sets the UI language and Qt's own translations from
/// it, builds the window and runs it until it is closed. `document` (none
/// when empty), and documents the system asks to open, open once the first
/// frame is out. `before_show` (a test seam) gets the built window just
/// before it shows.
void run_main_window(const std::string& document,
                     const std::function<void(QuilloraApp&)>& before_show = {});

/// The std::terminate handler: logs "Uncaught exception", shows the
/// unexpected-error box if it can and ends the process with a failure status.
[[noreturn]] void last_resort_handler();

/// The banner's runtime line.
std::string runtime_description();

} // namespace quillora
