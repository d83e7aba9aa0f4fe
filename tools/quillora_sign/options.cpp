// Scanning is one pass over a table of options, so that every mode sees the
// same words mean the same thing and every message reads alike.
#include "options.h"

#include "config.h"
#include "signing_identities.h"

#include "pdfsign/longterm/http.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <istream>
#include <strings.h>

namespace quillora_sign {

namespace {

template <typename T> bool parse_whole(const std::string& text, T& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

// One option: its names, and where its value or presence goes.
struct OptionSpec {
    const char* name;
    const char* alias; // or nullptr
    std::optional<std::string> Options::*value = nullptr;
    std::string Options::*text = nullptr;
    bool Options::*flag = nullptr;
    std::vector<std::filesystem::path> Options::*list = nullptr;
};

const OptionSpec OPTION_TABLE[] = {
    {"--cert", nullptr, &Options::cert},
    {"--key", nullptr, &Options::key},
    {"--password-stdin", nullptr, nullptr, nullptr, &Options::password_stdin},
    {"--password-file", nullptr, &Options::password_file},
    {"--pkcs11-module", nullptr, nullptr, nullptr, nullptr, &Options::pkcs11_modules},
    {"--list-certificates", nullptr, nullptr, nullptr, &Options::list_certificates},
    {"--field", nullptr, &Options::field},
    {"--list-fields", nullptr, nullptr, nullptr, &Options::list_fields},
    {"--page", nullptr, &Options::page},
    {"--x", nullptr, &Options::x},
    {"--y", nullptr, &Options::y},
    {"--tsa", nullptr, nullptr, &Options::tsa},
    {"--ltv", nullptr, nullptr, nullptr, &Options::ltv},
    {"--lta", nullptr, nullptr, nullptr, &Options::lta},
    {"--extend", nullptr, &Options::extend},
    {"--tsa-user", nullptr, &Options::tsa_user},
    {"--tsa-password-file", nullptr, &Options::tsa_password_file},
    {"--lock", nullptr, nullptr, nullptr, &Options::lock},
    {"--lang", nullptr, nullptr, &Options::lang},
    {"--image", nullptr, &Options::image},
    {"--output", "-o", &Options::output},
    {"--output-dir", nullptr, &Options::output_dir},
    {"--jobs", "-j", &Options::jobs},
    {"--verify", nullptr, nullptr, nullptr, &Options::verify},
    {"--json", nullptr, nullptr, nullptr, &Options::json},
    {"--offline", nullptr, nullptr, nullptr, &Options::offline},
    {"--trust", nullptr, nullptr, nullptr, nullptr, &Options::trust},
    {"--trusted-list", nullptr, nullptr, nullptr, nullptr, &Options::trusted_lists},
    {"--lotl-signers", nullptr, nullptr, nullptr, nullptr, &Options::lotl_signers},
};

const OptionSpec* find_option(const std::string& word) {
    for (const OptionSpec& option : OPTION_TABLE)
        if (word == option.name || (option.alias && word == option.alias))
            return &option;
    return nullptr;
}

} // namespace

Request scan_options(int argc, char** argv, Options& options) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options_ended || a == "-" || a.empty() || a[0] != '-') {
            options.inputs.emplace_back(a);
            continue;
        }
        if (a == "--") {
            options_ended = true;
            continue;
        }
        if (a == "--help" || a == "-h")
            return Request::Help;
        if (a == "--version")
            return Request::Version;
        if (a == "--password" || a.rfind("--password=", 0) == 0)
            throw UsageError{"a password is never taken from the command line; use "
                             "--password-stdin or --password-file"};
        const OptionSpec* option = find_option(a);
        if (!option)
            throw UsageError{"unknown option " + a + " (use -- before a file name that begins with a dash)"};
        if (option->flag) {
            options.*(option->flag) = true;
            continue;
        }
        if (i + 1 >= args.size())
            throw UsageError{a + " needs a value"};
        const std::string& value = args[++i];
        if (option->value)
            options.*(option->value) = value;
        else if (option->text)
            options.*(option->text) = value;
        else
            (options.*(option->list)).emplace_back(value);
    }
    return Request::Run;
}

bool parse_number(const std::string& text, int& out) { return parse_whole(text, out); }
bool parse_number(const std::string& text, double& out) { return parse_whole(text, out); }

bool parse_page(const std::string& text, int& index, bool& from_end) {
    if (text.rfind("last", 0) == 0) {
        from_end = true;
        if (text.size() == 4) {
            index = 0;
            return true;
        }
        return text[4] == '-' && parse_number(text.substr(5), index) && index >= 0;
    }
    from_end = false;
    int page = 0;
    if (!parse_number(text, page) || page < 1)
        return false;
    index = page - 1;
    return true;
}

void read_password_line(std::istream& in, std::string& out) {
    out.clear();
    char c = 0;
    while (in.get(c) && c != '\n') {
        if (out.size() == MAX_PASSWORD_BYTES)
            throw PasswordTooLong{};
        out.push_back(c);
    }
    if (!out.empty() && out.back() == '\r')
        out.pop_back();
}

void read_password_file(const std::string& path, std::string& out) {
    std::error_code ec;
    std::ifstream in(path, std::ios::binary);
    if (!in || std::filesystem::is_directory(path, ec))
        throw PasswordFileUnreadable{};
    read_password_line(in, out);
    if (in.bad())
        throw PasswordFileUnreadable{};
}

std::optional<std::string> resolve_tsa(const std::string& value) {
    if (value == "none" || value == quillora::NO_TSA)
        return std::nullopt;
    if (value.rfind("http://", 0) == 0 || value.rfind("https://", 0) == 0)
        return value;
    for (const auto& server : quillora::TSA_SERVERS)
        if (server.url && strcasecmp(server.name.c_str(), value.c_str()) == 0)
            return server.url;
    throw UsageError{"unknown time-stamp authority \"" + value +
                     "\" (use Digicert, Sectigo, FreeTSA, none or a URL)"};
}

pdfsign::TsaAccount read_tsa_account(const Options& options, const std::optional<std::string>& tsa_url) {
    const auto& user = options.tsa_user;
    const auto& password_file = options.tsa_password_file;
    if (!user && !password_file)
        return {};
    if (!user || !password_file)
        throw UsageError{"--tsa-user and --tsa-password-file go together"};
    if (!tsa_url)
        throw UsageError{"--tsa-user needs --tsa"};
    // Basic credentials are readable by anyone on the path: never in the clear.
    if (!pdfsign::basic_auth_allowed(*tsa_url))
        throw UsageError{"--tsa-user sends a password, which goes only over https:// (" + *tsa_url +
                         " would send it in the clear)"};
    pdfsign::TsaAccount account;
    account.user = *user;
    try {
        read_password_file(*password_file, account.password);
    } catch (const PasswordFileUnreadable&) {
        throw std::runtime_error("cannot read the password file " + *password_file);
    } catch (const PasswordTooLong&) {
        throw std::runtime_error("the password in " + *password_file + " is longer than " +
                                 std::to_string(MAX_PASSWORD_BYTES) + " bytes");
    }
    return account;
}

void add_configured_pkcs11_modules(Options& options) {
    auto& paths = options.pkcs11_modules;
    for (const std::filesystem::path& path : quillora::configured_pkcs11_modules())
        if (std::find(paths.begin(), paths.end(), path) == paths.end())
            paths.push_back(path);
}

std::string field_text(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return text;
}

} // namespace quillora_sign
