// Scanning is one pass over a table of options, so that every mode sees the
// same words mean the same thing and every message reads alike. The front of
// quillora-sign scans before any mode is loaded: nothing here may need more
// than the C++ library.
#include "options.h"

namespace quillora_sign {

namespace {

// One option: its names, and where its value or presence goes.
struct OptionSpec {
    // Only whole words are matched against name and alias, so a form like "--output=FILE" is an
    // unknown option; the value must be the next word.
    const char* name;
    const char* alias; // or nullptr
    // Each table entry sets one of these four member pointers; scan_options tests flag first, then
    // value, then text, and otherwise appends to list.
    std::optional<std::string> Options::*value = nullptr;
    std::string Options::*text = nullptr;
    bool Options::*flag = nullptr;
    std::vector<std::filesystem::path> Options::*list = nullptr;
};

// find_option searches this table in order and stops at the first match; --help, -h and --version
// never reach it, because scan_options answers them earlier.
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
    {"--update-trusted-lists", nullptr, nullptr, nullptr, &Options::update_trusted_lists},
    {"--reason", nullptr, &Options::reason},
    {"--location", nullptr, &Options::location},
    {"--contact", nullptr, &Options::contact},
    {"--document-password-file", nullptr, &Options::document_password_file},
    {"--document-password-stdin", nullptr, nullptr, nullptr, &Options::document_password_stdin},
};

// A linear search over about thirty entries; the result points into the static table, or is
// nullptr for a word no entry names, which scan_options turns into a UsageError.
const OptionSpec* find_option(const std::string& word) {
    for (const OptionSpec& option : OPTION_TABLE)
        if (word == option.name || (option.alias && word == option.alias))
            return &option;
    return nullptr;
}

} // namespace

Request scan_options(int argc, char** argv, Options& options) {
    // argv[0], the program's own name, is skipped.
    const std::vector<std::string> args(argv + 1, argv + argc);
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // After "--" every word is an input, even one that looks like an option: "quillora-sign --
        // -a.pdf" yields the input "-a.pdf". An empty word and "-" alone are inputs too.
        if (options_ended || a == "-" || a.empty() || a[0] != '-') {
            options.inputs.emplace_back(a);
            continue;
        }
        if (a == "--") {
            options_ended = true;
            continue;
        }
        // Words after --help are never looked at, so "--help --bogus" gives Help, while "--bogus
        // --help" throws for --bogus.
        if (a == "--help" || a == "-h")
            return Request::Help;
        if (a == "--version")
            return Request::Version;
        // rfind(prefix, 0) == 0 tests for a prefix. This check runs before the table lookup, so
        // these words get the message about password sources rather than "unknown option".
        if (a == "--password" || a.rfind("--password=", 0) == 0 || a == "--document-password" ||
            a.rfind("--document-password=", 0) == 0)
            throw UsageError{"a password is never taken from the command line; use "
                             "--password-stdin or --password-file (--document-password-stdin or "
                             "--document-password-file for the document's)"};
        const OptionSpec* option = find_option(a);
        if (!option)
            throw UsageError{"unknown option " + a + " (use -- before a file name that begins with a dash)"};
        // A flag takes no value, and giving it twice leaves it true.
        if (option->flag) {
            options.*(option->flag) = true;
            continue;
        }
        // The value is simply the next word, even one that begins with a dash: "--output --lock"
        // sets output to "--lock".
        if (i + 1 >= args.size())
            throw UsageError{a + " needs a value"};
        const std::string& value = args[++i];
        // Single-valued and text options are overwritten, so the last one given wins; list options
        // append, one path for each time the option is given.
        if (option->value)
            options.*(option->value) = value;
        else if (option->text)
            options.*(option->text) = value;
        else
            (options.*(option->list)).emplace_back(value);
    }
    return Request::Run;
}

} // namespace quillora_sign
