// The application logger "Quillora": a file sink under
// ~/Library/Logs/Quillora/quillora.log and, with --debug, a short sink on
// standard error.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quillora {

/// What the start banner reports about the program's surroundings; the GUI
/// layer fills in what only it knows.
struct BannerInfo {
    std::string runtime;             // e.g. "C++ runtime: libstdc++ 12 (GCC 12.2.0)"
    std::string toolkit_version;     // empty when it could not be determined
    bool bundled = false;            // runs from its packaged application bundle
};

/// ~/Library/Logs/Quillora/quillora.log
std::filesystem::path log_file_path();

/// Creates the log folder, attaches the sinks, sets the level and writes the
/// start banner. Throws std::runtime_error when the folder or file cannot be
/// created.
void setup_logging(bool debug, const BannerInfo& banner);

enum class LogLevel { Debug, Info, Warning, Error, Critical };

/// Writes one record through the "Quillora" logger; a no-op before
/// setup_logging. `detail` (a stack trace or an error's description) goes on
/// the following lines.
void log(LogLevel level, std::string_view message, std::string_view detail = {});

inline void log_debug(std::string_view m) { log(LogLevel::Debug, m); }
inline void log_info(std::string_view m) { log(LogLevel::Info, m); }
inline void log_warning(std::string_view m) { log(LogLevel::Warning, m); }
inline void log_error(std::string_view m, std::string_view detail = {}) {
    log(LogLevel::Error, m, detail);
}

/// The calling thread's current stack, one frame a line, for the detail of
/// a record that carries an error.
std::string stack_trace();

/// Detaches every sink (tests only).
void shutdown_logging();

/// Sees every record, whether or not logging is set up (tests only); pass an
/// empty function to remove it.
using LogObserver = std::function<void(LogLevel, std::string_view message)>;
void set_log_observer(LogObserver observer);

} // namespace quillora
