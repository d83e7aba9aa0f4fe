// Start-up of the real program: the in-process sequence in each UI language,
// the failure paths of the built binary, and what its start loads.
#include "startup.h"

#include "logging.h"
#include "test_support.h"

#include <QApplication>
#include <QMainWindow>
#include <QMetaObject>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

namespace {

int failures = 0;

void check(bool ok, const std::string& what) {
    if (!ok) {
        ++failures;
        std::cerr << "FAIL: " << what << std::endl;
    } else {
        std::cout << "PASS: " << what << std::endl;
    }
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Runs the whole start-up sequence in this process; a watcher thread closes
// the window as soon as it is shown and records its title.
void start_in_language(const std::string& settings, const std::string& expected_title) {
    testsupport::TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    if (!settings.empty())
        testsupport::write_file(home / ".quillora_settings", settings);

    std::atomic<bool> done{false};
    std::string title;
    QSize size;
    std::thread watcher([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!qApp)
                continue;
            QMetaObject::invokeMethod(
                qApp,
                [&] {
                    for (QWidget* w : QApplication::topLevelWidgets()) {
                        auto* window = qobject_cast<QMainWindow*>(w);
                        if (window && window->isVisible() && !done) {
                            title = window->windowTitle().toStdString();
                            size = window->size();
                            done = true;
                            window->close();
                        }
                    }
                },
                Qt::QueuedConnection);
        }
    });
    char arg0[] = "quillora";
    char* argv[] = {arg0, nullptr};
    const int status = quillora::run_application(1, argv);
    done = true;
    watcher.join();
    quillora::shutdown_logging();

    check(status == 0, "run_application returns 0 (" + settings + ")");
    check(title == expected_title, "window title is '" + expected_title + "', got '" + title + "'");
    check(size == QSize(800, 700), "window opens at 800x700");
    const std::string log = testsupport::read_file(home / "Library/Logs/Quillora/quillora.log");
    for (const char* line : {"[INFO] Quillora starting", "[INFO] Loading settings...",
                             "[INFO] Starting main application...", "[INFO] Application closed normally"})
        check(contains(log, line), std::string("log has ") + line);
}

void binary_failure_paths() {
    const std::string bin = QUILLORA_APP_BIN;
    {
        const auto r = testsupport::run_command(bin + " --help");
        check(r.exit_code == 0 && contains(r.out, "Quillora - Digital PDF Signing Tool") &&
                  contains(r.out, "Enable debug logging to stderr"),
              "--help prints the description and the flag");
    }
    {
        // A log folder that cannot be created ends start-up through the
        // last-resort handler with a failure status.
        testsupport::TempDir home;
        testsupport::write_file(home / "Library", "not a folder");
        const auto r = testsupport::run_command("HOME=" + testsupport::shell_quote(home.path()) +
                                                " QT_QPA_PLATFORM=offscreen " + bin);
        check(r.exit_code != 0, "unwritable log folder: failure exit status");
        check(contains(r.err, "Uncaught exception"), "unwritable log folder: reported");
    }
    {
        // No display: the fatal path logs twice and the process fails.
        testsupport::TempDir home;
        const auto r = testsupport::run_command(
            "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME=" +
            testsupport::shell_quote(home.path()) + " " + bin + " --debug --unknown-flag extra");
        check(r.exit_code != 0, "no display: failure exit status");
        const std::string log = testsupport::read_file(home / "Library/Logs/Quillora/quillora.log");
        const auto fatal = log.find("[ERROR] Fatal error in main()");
        const auto uncaught = log.find("[CRITICAL] Uncaught exception");
        check(fatal != std::string::npos && uncaught != std::string::npos && fatal < uncaught,
              "no display: 'Fatal error in main()' then 'Uncaught exception' in the log");
        check(contains(r.err, "[INFO] Debug: True") && contains(r.err, "[INFO] Quillora starting"),
              "--debug writes the short format to stderr; unknown arguments are ignored");
    }
}

// The XML libraries belong to the trusted-list reader, opened on the first
// list read: the program is not linked with them, so no start loads them.
// --help runs after the dynamic loader has loaded everything linked.
void start_loads_no_xml_library() {
#if defined(__linux__) && defined(QUILLORA_LIST_READER_MODULE) // LD_DEBUG is glibc's
    const auto r = testsupport::run_command("LD_DEBUG=files " + testsupport::shell_quote(QUILLORA_APP_BIN) + " --help");
    const std::vector<std::string> loaded = testsupport::loaded_objects(r.err);
    check(r.exit_code == 0 && testsupport::loads(loaded, "libQt6Core.so"),
          "--help under LD_DEBUG: the loader's account of what the program loads");
    for (const char* library : {"libxml2.so", "libxmlsec1.so", "libxmlsec1-openssl.so", "libxslt.so"})
        check(!testsupport::loads(loaded, library), std::string("the program's start does not load ") + library);
#endif
}

} // namespace

int main() {
    // The translator is process-wide, so the unsupported code goes first, as
    // it would meet a fresh process.
    start_in_language(R"({"language": "de", "remember_certificate": "x"})",
                      "Quillora - Digital PDF Signing");
    start_in_language(R"({"language": "cs"})", "Quillora - Digitální podepisování PDF");
    start_in_language("", "Quillora - Digital PDF Signing");
    binary_failure_paths();
    start_loads_no_xml_library();
    std::cout << (failures == 0 ? "all start-up checks passed" : "start-up checks failed") << std::endl;
    return failures == 0 ? 0 : 1;
}
