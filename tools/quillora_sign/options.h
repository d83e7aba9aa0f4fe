// The command line of quillora-sign, scanned once into Options; each mode
// then checks the options it uses and runs. Helpers that several modes share
// (password files, the time-stamp authority, result-line text) live here too.
#pragma once

#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include <memory>

namespace pdfsign {
struct TsaAccount; // pdfsign/longterm/tsa.h: the front includes nothing of pdfsign
}

namespace quillora_sign {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

/// A usage mistake: the message, then the usage of the mode it belongs to,
/// and exit status 2.
struct UsageError {
    std::string message;
};

/// Every option as given; a repeated single-valued option keeps its last value.
struct Options {
    std::vector<std::filesystem::path> inputs;
    std::optional<std::string> cert, key, password_file, output, page, x, y;
    std::optional<std::string> image, field, output_dir, jobs;
    std::optional<std::string> extend, tsa_user, tsa_password_file;
    std::optional<std::string> reason, location, contact;
    std::optional<std::string> document_password_file;
    bool document_password_stdin = false;
    std::string tsa = "none";
    std::string lang = "en";
    bool password_stdin = false;
    bool lock = false;
    bool list_fields = false;
    bool list_certificates = false;
    bool ltv = false, lta = false;
    bool verify = false, json = false, offline = false;
    bool update_trusted_lists = false;
    std::vector<std::filesystem::path> pkcs11_modules;
    std::vector<std::filesystem::path> trust; ///< --trust, repeatable
    std::vector<std::filesystem::path> trusted_lists; ///< --trusted-list, repeatable
    std::vector<std::filesystem::path> lotl_signers;  ///< --lotl-signers, repeatable
};

/// What the command line asks for before any mode runs.
enum class Request { Run, Help, Version };

/// Scans argv in order. --help and --version answer as soon as they are met;
/// words that do not begin with a dash, "-" alone and everything after "--"
/// are input files. Throws UsageError for an unknown option, a missing value
/// or a password on the command line.
Request scan_options(int argc, char** argv, Options& options);

/// The whole text as one number.
bool parse_number(const std::string& text, int& out);
bool parse_number(const std::string& text, double& out);

/// "N" from 1, "last" or "last-K": the page index from 0 and whether it
/// counts from the end.
bool parse_page(const std::string& text, int& index, bool& from_end);

/// A password is a line, not a file: longer than this is a wrong source
/// (/dev/zero, a document named by mistake), never read on without end.
constexpr std::size_t MAX_PASSWORD_BYTES = 4096;
struct PasswordTooLong {};
struct PasswordFileUnreadable {};

/// The first line of `in`, at most MAX_PASSWORD_BYTES, into `out`.
void read_password_line(std::istream& in, std::string& out);
/// The first line of the file at `path`; throws PasswordTooLong or
/// PasswordFileUnreadable (missing, a folder, a read error).
void read_password_file(const std::string& path, std::string& out);

/// --tsa's value as an address, or none; throws UsageError for a name we do
/// not know.
std::optional<std::string> resolve_tsa(const std::string& value);

/// The time-stamp account of --tsa-user and --tsa-password-file.
pdfsign::TsaAccount read_tsa_account(const Options& options, const std::optional<std::string>& tsa_url);

/// The document password of --document-password-file or
/// --document-password-stdin (shared and wiped as pdfsign::DocumentPassword
/// is), null when neither is given. Throws UsageError for both at once, or
/// for --document-password-stdin with --password-stdin; std::runtime_error
/// when it cannot be read.
std::shared_ptr<const std::string> read_document_password(const Options& options);

/// --reason, --location and --contact as the signature takes them; throws
/// UsageError for one longer than the signature allows.
struct ClaimTexts {
    std::string reason, location, contact;
};
ClaimTexts read_claims(const Options& options);

/// Adds the PKCS#11 drivers the user added in the window (the settings'
/// "pkcs11_modules") to --pkcs11-module's, each once.
void add_configured_pkcs11_modules(Options& options);

/// A path or message on a tab-separated result line: every control
/// character shows as '?', so none can split the line.
std::string field_text(std::string text);

} // namespace quillora_sign
