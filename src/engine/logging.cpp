/*
 * Provides a process-wide logger that writes timestamped lines to a file under the user's
 * Library/Logs folder and, in debug mode, to standard error. An optional observer is also handed
 * every message. All state sits in one function-local static guarded by its mutex. Until
 * setup_logging marks it ready, log reaches only the observer. shutdown_logging closes the file
 * and resets the state, so a later setup can reopen it.
 */
#include "logging.h"

#include "paths.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <execinfo.h>
#include <sys/utsname.h>
#ifdef __APPLE__
#include <sys/sysctl.h>
#endif

namespace quillora {

namespace {

// A small logger of our own: the file line format ("%Y-%m-%d %H:%M:%S [LEVEL]
// message") and the upper-case level names are fixed, and two sinks need no
// more than this.
struct Logger {
    // Guards every field below; each function here locks it before touching them.
    std::mutex mutex;
    std::ofstream file;
    bool to_stderr = false;
    LogLevel level = LogLevel::Info;
    // While false, messages skip the file and standard error, but the observer is still called.
    bool ready = false;
    LogObserver observer;
};

Logger& logger() {
    // A function-local static is initialised once, thread-safely, on first use.
    static Logger instance;
    return instance;
}

const char* level_name(LogLevel level) {
    switch (level) {
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warning: return "WARNING";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Critical: return "CRITICAL";
    }
    // Reached only for a value outside the enumerators.
    return "INFO";
}

std::string local_timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // localtime_r fills the caller's tm instead of shared storage, since log may run on several
    // threads.
    localtime_r(&now, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
    return buffer;
}

std::string macos_version() {
#ifdef __APPLE__
    char buffer[64] = {};
    size_t size = sizeof buffer;
    // On failure, or off macOS, the result is empty, and the banner line then reads "macOS: " with
    // nothing after it.
    if (sysctlbyname("kern.osproductversion", buffer, &size, nullptr, 0) == 0)
        return buffer;
#endif
    return {};
}

} // namespace

std::filesystem::path log_file_path() {
    return home_folder() / "Library" / "Logs" / "Quillora" / "quillora.log";
}

void setup_logging(bool debug, const BannerInfo& banner) {
    const auto path = log_file_path();
    std::error_code ec;
    // The error_code overload reports failure through ec, which is turned into a runtime_error
    // that names the folder.
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
        throw std::runtime_error("Cannot create the log folder " + path.parent_path().string() +
                                 ": " + ec.message());
    {
        Logger& log = logger();
        std::lock_guard lock(log.mutex);
        // Append mode keeps the lines of earlier runs; binary mode writes '\n' as is.
        log.file = std::ofstream(path, std::ios::out | std::ios::app | std::ios::binary);
        if (!log.file)
            throw std::runtime_error("Cannot open the log file " + path.string());
        log.to_stderr = debug;
        // Debug mode lowers the threshold so Debug messages reach both sinks.
        log.level = debug ? LogLevel::Debug : LogLevel::Info;
        log.ready = true;
    }

    utsname names{};
    uname(&names);
    // The block above has ended and released the mutex before the banner is logged, and log takes
    // that same mutex.
    log_info(std::string(50, '='));
    log_info("Quillora starting");
    log_info(banner.runtime);
    log_info(std::string("Platform: ") + names.sysname + "-" + names.release + "-" + names.machine);
    log_info("macOS: " + macos_version());
    log_info(std::string("Architecture: ") + names.machine);
    if (banner.toolkit_version.empty())
        log_warning("Could not determine the Qt version");
    else
        log_info("Qt version: " + banner.toolkit_version);
    log_info(std::string("Running from application bundle: ") + (banner.bundled ? "True" : "False"));
    log_info(std::string("Debug: ") + (debug ? "True" : "False"));
}

void log(LogLevel level, std::string_view message, std::string_view detail) {
    Logger& log = logger();
    LogObserver observer;
    {
        std::lock_guard lock(log.mutex);
        // The observer is copied under the lock so it can be called after the lock is released.
        observer = log.observer;
    }
    // Called without the lock held, so an observer may log in turn.
    if (observer)
        observer(level, message);
    std::lock_guard lock(log.mutex);
    // The observer has already seen the message whatever its level. The sinks take only levels at
    // or above the threshold, which relies on the enum's order.
    if (!log.ready || level < log.level)
        return;
    std::string body(message);
    if (!detail.empty()) {
        body += '\n';
        body += detail;
    }
    if (log.file) {
        log.file << local_timestamp() << " [" << level_name(level) << "] " << body << '\n';
        // Flushing after every line means each line written before an abrupt exit is already in
        // the file.
        log.file.flush();
    }
    if (log.to_stderr)
        std::cerr << '[' << level_name(level) << "] " << body << std::endl;
}

void shutdown_logging() {
    Logger& log = logger();
    std::lock_guard lock(log.mutex);
    log.file.close();
    log.to_stderr = false;
    log.level = LogLevel::Info;
    log.ready = false;
}

std::string stack_trace() {
    void* frames[64];
    // At most 64 frames are captured; deeper stacks are cut short.
    const int count = backtrace(frames, 64);
    // backtrace_symbols returns one malloc'd block, freed here with std::free. If it returns null,
    // the loop adds no frames.
    std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(frames, count), std::free);
    std::string text = "Stack trace (most recent call first):";
    // Starts at 1 to skip the frame of stack_trace itself.
    for (int i = 1; symbols && i < count; ++i) {
        text += "\n  ";
        text += symbols.get()[i];
    }
    return text;
}

void set_log_observer(LogObserver observer) {
    Logger& log = logger();
    std::lock_guard lock(log.mutex);
    // Passing an empty observer turns notifications off, because log calls it only when it is set.
    log.observer = std::move(observer);
}

} // namespace quillora
