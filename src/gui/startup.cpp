#include "startup.h"

#include "application.h"
#include "emoji_text.h"
#include "first_frame.h"
#include "main_window.h"
#include "signature_check.h"
#include "signing_worker.h"

#include "command_line.h"
#include "logging.h"
#include "settings.h"
#include "translations.h"

#include "pdfsign/output/files.h"

#include <QMainWindow>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace quillora {

namespace {

const char* const LOG_HINT = "\n\nDetails logged to:\n~/Library/Logs/Quillora/quillora.log";

bool runs_from_bundle(const char* argv0) {
    return argv0 && std::string(argv0).find(".app/Contents/MacOS/") != std::string::npos;
}

} // namespace

std::string runtime_description() {
    std::string text = "Runtime: C++ " + std::to_string(__cplusplus);
#if defined(__clang__)
    text += ", Clang " __clang_version__;
#elif defined(__GNUC__)
    text += ", GCC " __VERSION__;
#endif
#if defined(__GLIBCXX__)
    text += ", libstdc++ " + std::to_string(__GLIBCXX__);
#elif defined(_LIBCPP_VERSION)
    text += ", libc++ " + std::to_string(_LIBCPP_VERSION);
#endif
    return text;
}

void last_resort_handler() {
    const std::string description = describe_exception(std::current_exception());
    log(LogLevel::Critical, "Uncaught exception", description + "\n" + stack_trace());
    std::cerr << "Uncaught exception: " << description << std::endl;
    show_error_box_if_possible("Quillora Error",
                               "An unexpected error occurred:\n\n" + description + LOG_HINT);
    std::_Exit(EXIT_FAILURE);
}

void run_main_window(const std::string& document, const std::function<void(QuilloraApp&)>& before_show) {
    log_info("Loading settings...");
    // The one read of the settings at start: the language here, the rest in
    // the window.
    const Settings settings = load_settings();
    set_language(settings_string(settings, "language").value_or("en"));
    install_qt_translations(get_language());

    QuilloraApp window(settings);
    auto* application = dynamic_cast<Application*>(QCoreApplication::instance());
    // Documents open once the first frame is out: the window appears at once,
    // and a warning about the file has the window to stand over.
    const auto open_later = [&window](const std::string& path) {
        after_first_frame(window.root.get(), [&window, path] { window.open_document(path); });
    };
    if (!document.empty())
        open_later(document);
    if (application)
        application->set_document_handler(open_later);
    if (before_show)
        before_show(window);
    // The emoji runs of this start are kept for the next one once they are
    // on screen, and again at the end for those drawn since.
    const auto keep_emoji_runs = [] {
        if (!save_emoji_runs())
            log_warning("Could not write the emoji cache");
    };
    after_first_frame(window.root.get(), keep_emoji_runs);
    window.run();
    keep_emoji_runs();
    if (application)
        application->set_document_handler(nullptr);
}

int run_application(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const CommandLine command_line = parse_command_line(args);
    if (command_line.help) {
        std::cout << help_text("quillora");
        return EXIT_SUCCESS;
    }
    if (command_line.version) {
        std::cout << version_text("quillora");
        return EXIT_SUCCESS;
    }

    const char* toolkit = qVersion();
    setup_logging(command_line.debug,
                  {runtime_description(), toolkit ? toolkit : "", runs_from_bundle(argv[0])});

    // Killed from a terminal or by the session ending: no half-written
    // output may stay in the user's folder.
    pdfsign::remove_temp_outputs_on_signals();

    // Outlives the guarded block so that the fatal-error box can still show.
    std::unique_ptr<Application> application;
    try {
        log_info("Starting main application...");
        if (!display_available())
            throw std::runtime_error("No display to open the window on (DISPLAY is not set)");
        application = std::make_unique<Application>(argc, argv);
        run_main_window(command_line.document);
        log_info("Application closed normally");
        if (running_signing_workers() > 0 || running_signature_checks() > 0) {
            // A run is still in progress (a slow time-stamp server, say), or a
            // check of a document's signatures (a slow revocation service). The
            // window is closed, so the user is done: end now. Tearing down
            // Qt, OpenSSL and qpdf under a running worker would crash it, and
            // waiting for it would keep a closed program alive. The signing
            // writes to a temporary file and renames only when complete, so
            // no partial output is left at the output path; the temporary
            // files themselves are removed here.
            pdfsign::remove_pending_temp_outputs();
            shutdown_logging();
            std::cout.flush();
            std::cerr.flush();
            std::fflush(nullptr);
            std::_Exit(EXIT_SUCCESS);
        }
        return EXIT_SUCCESS;
    } catch (...) {
        log_error("Fatal error in main()",
                  describe_exception(std::current_exception()) + "\n" + stack_trace());
        show_error_box_if_possible("Quillora Error",
                                   std::string("A fatal error occurred during startup.") + LOG_HINT);
        throw;
    }
}

} // namespace quillora
