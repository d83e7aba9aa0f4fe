// Entry point. The last-resort handler is installed while the program is
// loaded, before main runs, so failures during start-up (the log folder
// itself, say) are reported too.
#include "startup.h"

#include <exception>

namespace {
const bool last_resort_installed = [] {
    std::set_terminate(quillora::last_resort_handler);
    return true;
}();
} // namespace

int main(int argc, char** argv) {
    (void)last_resort_installed;
    return quillora::run_application(argc, argv);
}
