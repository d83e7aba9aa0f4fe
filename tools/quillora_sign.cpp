// quillora-sign: signs PDFs from the command line, for scripts, batches and
// benchmarks. A thin front end over PDFSigner and the batch runner.
#include "batch_signing.h"
#include "command_line.h"
#include "config.h"
#include "field_list.h"
#include "output_name.h"
#include "signer.h"
#include "signing_identities.h"
#include "token_credentials.h"

#include "pdfsign/output/files.h"
#include "pdfsign/longterm/http.h"
#include "pdfsign/longterm/long_term.h"
#include "pdfsign/stamp/stamp_image.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iostream>
#include <optional>
#include <strings.h>
#include <string>
#include <vector>

namespace {

// Exit status 1 covers a file that was not signed and also a failed listing, a failed extension,
// an unreadable or overlong password, a certificate that would not load and a bad stamp image;
// usage errors use EXIT_USAGE instead.
constexpr int EXIT_SIGN_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// Printed on --help together with HELP, and again after the message of every usage error.
const char* USAGE =
    "Usage: quillora-sign INPUT.pdf... --cert FILE|pkcs11:URI|keychain:sha256=HEX [--key FILE]\n"
    "                     [--password-stdin | --password-file FILE]\n"
    "                     [--pkcs11-module PATH]...\n"
    "                     (--page N|last[-K] --x X --y Y | --field NAME)\n"
    "                     [--tsa NAME|none|URL] [--lock]\n"
    "                     [--lang en|cs] [--image FILE]\n"
    "                     [--output FILE | --output-dir DIR] [--jobs N]\n"
    "                     [--ltv | --lta] [--tsa-user NAME --tsa-password-file FILE] [--]\n"
    "       quillora-sign --list-fields INPUT.pdf\n"
    "       quillora-sign --extend INPUT.pdf --output FILE [--lta --tsa NAME|URL]\n"
    "       quillora-sign --list-certificates [--pkcs11-module PATH]...\n";

// Printed only by --help, right after USAGE.
const char* HELP =
    "\n"
    "Adds a visible digital signature to each INPUT.pdf and writes the signed copy.\n"
    "The input files are never changed. The certificate is loaded and the password\n"
    "read once for all of them; a file that fails never stops the others and\n"
    "leaves no output behind.\n"
    "\n"
    "Options:\n"
    "  --cert FILE          signing certificate: a PKCS#12 file (.p12/.pfx) holding key\n"
    "                       and certificate, or a certificate file (.crt/.cer/.pem)\n"
    "                       or a certificate on a smart card or token, named by an\n"
    "                       RFC 7512 URI such as \"pkcs11:token=My%20Card;id=%01\"\n"
    "                       (serial= also names the token; the password is the PIN;\n"
    "                       a reader with a PIN pad asks there), or on macOS an\n"
    "                       identity of the keychain, \"keychain:sha256=HEX\" (the\n"
    "                       SHA-256 of the certificate; the system asks for what it needs)\n"
    "  --key FILE           private key (.pem/.key) for a certificate file\n"
    "  --password-stdin     read the password from the first line of standard input\n"
    "  --password-file FILE read the password from the first line of FILE\n"
    "                       (without either, no password is used; a password is never\n"
    "                       taken from the command line)\n"
    "  --pkcs11-module PATH a PKCS#11 driver to load besides those registered with\n"
    "                       p11-kit and those kept in the settings file under\n"
    "                       \"pkcs11_modules\"; may be given more than once\n"
    "  --list-certificates  print the certificates on the smart cards and tokens\n"
    "                       present (and in the keychain on macOS), one per line,\n"
    "                       tab-separated: URI, subject, issuer, valid until, key usage\n"
    "  --page N|last[-K]    page for the signature box, counted from 1; \"last\" is\n"
    "                       the last page of each document, \"last-1\" the one\n"
    "                       before it; a document without that page fails\n"
    "  --x X, --y Y         lower-left corner of the 200 x 60 pt box, in points from\n"
    "                       the lower-left corner of the page as displayed (its\n"
    "                       rotation and crop box applied)\n"
    "  --field NAME         sign into the document's empty signature field NAME (its\n"
    "                       fully qualified name, such as \"parties.buyer\") instead of\n"
    "                       a new box; not with --page, --x or --y\n"
    "  --list-fields        print the signature fields of INPUT.pdf, one per line,\n"
    "                       tab-separated: name, page, box as displayed\n"
    "                       [x0 y0 x1 y1] in points, and \"signed\" or \"empty\"\n"
    "  --tsa NAME|none|URL  RFC 3161 time-stamp authority: Digicert, Sectigo, FreeTSA,\n"
    "                       an http:// or https:// address, or none (the default)\n"
    "  --ltv                embed the certificates and revocation answers (OCSP or\n"
    "                       CRL) that keep the signature verifiable after they\n"
    "                       expire (PAdES B-LT); needs --tsa. A revoked signing\n"
    "                       certificate, or data that cannot be had, writes nothing\n"
    "  --lta                --ltv, then a document time-stamp over the whole file and\n"
    "                       the authority's own validation data (PAdES B-LTA)\n"
    "  --tsa-user NAME      user name at the time-stamp authority (HTTP Basic, sent\n"
    "                       only over https://)\n"
    "  --tsa-password-file FILE  its password, from the first line of FILE\n"
    "  --extend INPUT.pdf   add validation data for every signature already in\n"
    "                       INPUT.pdf (any signer's), and with --lta a new document\n"
    "                       time-stamp; earlier signatures stay valid. Needs --output\n"
    "  --lock               certify the document so that it allows no further changes\n"
    "                       (only when it carries no signature yet; otherwise the\n"
    "                       signature is an ordinary approval signature)\n"
    "  --lang en|cs         language of the signature texts (default en)\n"
    "  --image FILE         a PNG or JPEG (a scanned signature, say) drawn on the left\n"
    "                       of the stamp, the text beside it\n"
    "  --output FILE        where to write the signed copy (default: the input's name\n"
    "                       with \"_signed\" before the extension, in the same folder);\n"
    "                       an existing file there is replaced; one input only\n"
    "  --output-dir DIR     write each signed copy into DIR under the name it would\n"
    "                       get beside its input; existing files there are replaced\n"
    "  --jobs N             sign N files at once (default: the number of processors)\n"
    "  --version            show the version\n"
    "  --help               show this help\n"
    "  --                   end of the options: what follows are input files, even\n"
    "                       when their names begin with a dash\n"
    "\n"
    "Results go to standard output and diagnostics to standard error. With more than\n"
    "one input, standard output gets one line per file in the order given, fields\n"
    "separated by tabs: \"signed\", input, output -- or \"failed\", input, reason.\n"
    "Exit status: 0 every file signed, 1 any file not signed, 2 bad usage.\n";

// Not derived from std::exception, so the inner catch (const std::exception&) blocks in main never
// take it; only the last handler of main turns it into the message, USAGE and EXIT_USAGE.
struct UsageError {
    std::string message;
};

// The whole text as one number of type T (int or double).
template <typename T> bool parse_number(const std::string& text, T& out) {
    // std::from_chars accepts no leading whitespace or '+', and an empty text or a value out of
    // range for T sets ec, so all of these fail.
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    // Requiring ptr == end rejects trailing text: "12x" parses 12 but stops before 'x', so the
    // whole call returns false.
    return ec == std::errc() && ptr == end;
}

// A password is a line, not a file: longer than this is a wrong source
// (/dev/zero, a document named by mistake), never read on without end.
constexpr std::size_t MAX_PASSWORD_BYTES = 4096;

// Thrown by read_password_line; each caller turns it into its own message.
struct PasswordTooLong {};

// The first line of `in`, at most MAX_PASSWORD_BYTES, into `out`.
void read_password_line(std::istream& in, std::string& out) {
    // Cleared first, so a line that throws partway or an empty input never leaves an earlier value
    // in `out`.
    out.clear();
    char c = 0;
    // The loop ends at the first '\n' or at end of input, so a file without a final line break
    // still yields its line, and empty input yields an empty password.
    while (in.get(c) && c != '\n') {
        // The size is checked before each push: a line of exactly 4096 bytes is accepted, and a
        // 4097th byte that is not the line break throws.
        if (out.size() == MAX_PASSWORD_BYTES)
            throw PasswordTooLong{};
        out.push_back(c);
    }
    // Drops one '\r' of a CRLF line ending; it was still counted above, so with CRLF the longest
    // accepted password is 4095 bytes.
    if (!out.empty() && out.back() == '\r')
        out.pop_back();
}

// Thrown by read_password_file when the path cannot be opened, is a folder, or fails while
// reading.
struct PasswordFileUnreadable {};

// The first line of the file at `path` into `out`; throws PasswordTooLong or
// PasswordFileUnreadable (missing, a folder, a read error).
void read_password_file(const std::string& path, std::string& out) {
    // The error_code keeps is_directory from throwing; when the check itself fails it reports
    // false and the file's own state decides.
    std::error_code ec;
    std::ifstream in(path, std::ios::binary);
    // A folder can open as a stream on some systems and only fail when read, hence the separate
    // is_directory check.
    if (!in || std::filesystem::is_directory(path, ec))
        throw PasswordFileUnreadable{};
    read_password_line(in, out);
    // Only bad() counts as a read error: reaching end of file sets eof and fail but not bad, so a
    // last line without '\n' is accepted.
    if (in.bad())
        throw PasswordFileUnreadable{};
}

// Maps --tsa to a URL, or to nullopt for no time-stamp; unknown names are a usage error rather
// than a signing failure.
std::optional<std::string> resolve_tsa(const std::string& value) {
    if (value == "none" || value == quillora::NO_TSA)
        return std::nullopt;
    if (value.rfind("http://", 0) == 0 || value.rfind("https://", 0) == 0)
        return value;
    // Names match without regard to case ("digicert" finds "Digicert"); entries without a URL are
    // skipped, so they can never be chosen by name.
    for (const auto& server : quillora::TSA_SERVERS)
        if (server.url && strcasecmp(server.name.c_str(), value.c_str()) == 0)
            return server.url;
    throw UsageError{"unknown time-stamp authority \"" + value +
                     "\" (use Digicert, Sectigo, FreeTSA, none or a URL)"};
}

// The time-stamp account of --tsa-user and --tsa-password-file.
pdfsign::TsaAccount read_tsa_account(const std::optional<std::string>& user,
                                     const std::optional<std::string>& password_file,
                                     const std::optional<std::string>& tsa_url) {
    // Neither option gives an empty account; exactly one of them is a usage error, checked next.
    if (!user && !password_file)
        return {};
    if (!user || !password_file)
        throw UsageError{"--tsa-user and --tsa-password-file go together"};
    // Needs the resolved URL, so callers must call resolve_tsa first and pass its result.
    if (!tsa_url)
        throw UsageError{"--tsa-user needs --tsa"};
    // Basic credentials are readable by anyone on the path: never in the clear.
    if (!pdfsign::basic_auth_allowed(*tsa_url))
        throw UsageError{"--tsa-user sends a password, which goes only over https:// (" + *tsa_url +
                         " would send it in the clear)"};
    // Password file problems become std::runtime_error, not UsageError, so main's last handler
    // reports them with exit status 1.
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

// A path or message on a result line: tabs and line breaks in it would split
// the line's fields, so every control character shows as '?'.
std::string field_text(std::string text) {
    // Bytes from 0x80 up stay as they are (the unsigned cast keeps them out of the range), so
    // UTF-8 names survive; "a\tb.pdf" becomes "a?b.pdf".
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return text;
}

// "N" from 1, "last" or "last-K": the page index from 0 and whether it counts
// from the end.
bool parse_page(const std::string& text, int& index, bool& from_end) {
    // Examples: "last" gives index 0 from the end, "last-2" index 2 from the end, "3" index 2 from
    // the start; "0", "last-", "lastx" and "last--1" (parsed as -1) fail.
    if (text.rfind("last", 0) == 0) {
        from_end = true;
        if (text.size() == 4) {
            index = 0;
            return true;
        }
        // text[4] is in range here because size is above 4; substr(5) is empty for "last-", which
        // parse_number rejects.
        return text[4] == '-' && parse_number(text.substr(5), index) && index >= 0;
    }
    from_end = false;
    int page = 0;
    if (!parse_number(text, page) || page < 1)
        return false;
    // Counting from 1 on the command line, from 0 in `index`: page 1 is index 0.
    index = page - 1;
    return true;
}

} // namespace

// Parses every option first, then handles one mode in this order: --list-certificates, --extend,
// --list-fields, else signing; each earlier mode returns before the later checks run.
int main(int argc, char** argv) {
    // A run ended by a signal must not leave its temporary output behind.
    pdfsign::remove_temp_outputs_on_signals();
    // Optionals tell an option that was absent from one given an empty value, which several checks
    // below depend on.
    std::vector<std::filesystem::path> inputs;
    std::optional<std::string> cert, key, password_file, output, page_text, x_text, y_text;
    std::optional<std::string> image, field, output_dir, jobs_text;
    bool list_fields = false;
    std::string tsa = "none";
    std::string lang = "en";
    bool password_stdin = false;
    bool lock = false;
    bool list_certificates = false;
    bool ltv = false, lta = false;
    std::optional<std::string> extend, tsa_user, tsa_password_file;
    std::vector<std::filesystem::path> pkcs11_modules;

    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        bool options_ended = false;
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            // Everything after "--", a lone "-" and an empty argument are taken as input names
            // rather than options.
            if (options_ended || a == "-" || a.empty() || a[0] != '-') {
                inputs.emplace_back(a);
                continue;
            }
            // Takes the next argument whatever it looks like, so "--output --lock" sets the output
            // to "--lock"; a value option given last is a usage error.
            auto value = [&]() -> std::string {
                if (i + 1 >= args.size())
                    throw UsageError{a + " needs a value"};
                return args[++i];
            };
            // A repeated option keeps its last value, except --pkcs11-module, which adds each path
            // it is given.
            if (a == "--") {
                options_ended = true;
            } else if (a == "--help" || a == "-h") {
                std::cout << USAGE << HELP;
                return 0;
            } else if (a == "--version") {
                std::cout << quillora::version_text("quillora-sign");
                return 0;
            } else if (a == "--cert") {
                cert = value();
            } else if (a == "--key") {
                key = value();
            } else if (a == "--password-stdin") {
                password_stdin = true;
            } else if (a == "--password-file") {
                password_file = value();
            } else if (a == "--password" || a.rfind("--password=", 0) == 0) {
                throw UsageError{"a password is never taken from the command line; use "
                                 "--password-stdin or --password-file"};
            } else if (a == "--pkcs11-module") {
                pkcs11_modules.emplace_back(value());
            } else if (a == "--list-certificates") {
                list_certificates = true;
            } else if (a == "--field") {
                field = value();
            } else if (a == "--list-fields") {
                list_fields = true;
            } else if (a == "--page") {
                page_text = value();
            } else if (a == "--x") {
                x_text = value();
            } else if (a == "--y") {
                y_text = value();
            } else if (a == "--tsa") {
                tsa = value();
            } else if (a == "--ltv") {
                ltv = true;
            } else if (a == "--lta") {
                lta = true;
            } else if (a == "--extend") {
                extend = value();
            } else if (a == "--tsa-user") {
                tsa_user = value();
            } else if (a == "--tsa-password-file") {
                tsa_password_file = value();
            } else if (a == "--lock") {
                lock = true;
            } else if (a == "--lang") {
                lang = value();
            } else if (a == "--image") {
                image = value();
            } else if (a == "--output" || a == "-o") {
                output = value();
            } else if (a == "--output-dir") {
                output_dir = value();
            } else if (a == "--jobs" || a == "-j") {
                jobs_text = value();
            } else {
                throw UsageError{"unknown option " + a + " (use -- before a file name that begins with a dash)"};
            }
        }
        // The drivers the user added in the window count here too.
        for (const std::filesystem::path& path : quillora::configured_pkcs11_modules())
            if (std::find(pkcs11_modules.begin(), pkcs11_modules.end(), path) == pkcs11_modules.end())
                pkcs11_modules.push_back(path);
        // The configured drivers merged just above are added only when not already given, so no
        // module path appears twice in the list.
        if (list_certificates) {
            if (!inputs.empty() || cert)
                throw UsageError{"--list-certificates takes no input file and no --cert"};
            try {
                for (const std::string& line : quillora::certificate_list_lines(pkcs11_modules))
                    std::cout << line << "\n";
            } catch (const std::exception& e) {
                std::cerr << "quillora-sign: cannot list the certificates: " << e.what() << "\n";
                return EXIT_SIGN_FAILED;
            }
            std::cout.flush();
            return 0;
        }
        if (extend) {
            // Extending signs nothing itself, so certificate, placement and field options are
            // refused rather than ignored.
            if (!inputs.empty() || cert || page_text || x_text || y_text || field || list_fields)
                throw UsageError{"--extend takes no other input file and no --cert, --page, --x, --y or --field"};
            if (!output)
                throw UsageError{"--extend needs --output"};
            const std::optional<std::string> tsa_url = resolve_tsa(tsa);
            // Without --lta a time-stamp authority has nothing to do when extending, so giving one
            // is an error too.
            if (lta && !tsa_url)
                throw UsageError{"--lta needs --tsa"};
            if (tsa_url && !lta)
                throw UsageError{"--extend uses --tsa only with --lta"};
            pdfsign::LongTermOptions options;
            options.archive_tsa_url = tsa_url;
            options.archive_tsa_account = read_tsa_account(tsa_user, tsa_password_file, tsa_url);
            // Only failures of the extension itself are reported here with exit status 1; usage
            // errors above were already thrown.
            try {
                pdfsign::extend_signatures(*extend, *output, options);
            } catch (const std::exception& e) {
                std::cerr << "quillora-sign: " << e.what() << "\n"
                          << "quillora-sign: " << *output << " was not written\n";
                return EXIT_SIGN_FAILED;
            }
            return 0;
        }
        // Checked only after the two modes that take no input file.
        if (inputs.empty())
            throw UsageError{"no input PDF given"};
        // Listing fields needs no certificate, so it comes before the --cert check.
        if (list_fields) {
            if (inputs.size() > 1)
                throw UsageError{"--list-fields takes one input file"};
            const std::string input = inputs.front().string();
            try {
                for (const std::string& line : quillora::signature_field_lines(input))
                    std::cout << line << "\n";
            } catch (const std::exception& e) {
                std::cerr << "quillora-sign: cannot list the signature fields of " << input << ": " << e.what()
                          << "\n";
                return EXIT_SIGN_FAILED;
            }
            std::cout.flush();
            return 0;
        }
        if (output && output_dir)
            throw UsageError{"use either --output or --output-dir, not both"};
        // Guarantees that a run with --output has exactly one input, which the override of
        // items.front() below relies on.
        if (output && inputs.size() > 1)
            throw UsageError{"--output names the copy of one input; use --output-dir for several"};
        unsigned jobs = quillora::default_batch_jobs();
        if (jobs_text) {
            int n = 0;
            // Rejects "0", "-3" and "2.5"; a value too large for int fails in parse_number.
            if (!parse_number(*jobs_text, n) || n < 1)
                throw UsageError{"--jobs must be a whole number from 1"};
            jobs = static_cast<unsigned>(n);
        }
        if (!cert)
            throw UsageError{"--cert is required"};
        if (field && (page_text || x_text || y_text))
            throw UsageError{"--field names where the signature goes: use it without --page, --x and --y"};
        if (field && field->empty())
            throw UsageError{"--field needs a field name"};
        // Without --field all three of --page, --x and --y are needed.
        if (!field && (!page_text || !x_text || !y_text))
            throw UsageError{"--page, --x and --y are required (or --field)"};
        if (password_stdin && password_file)
            throw UsageError{"use either --password-stdin or --password-file, not both"};
        // Token and keychain references carry their own keys, so a key file given with them is a
        // usage error.
        if (key && quillora::is_token_reference(*cert))
            throw UsageError{"--key is not used with a pkcs11: certificate: its key is on the token"};
        if (key && quillora::is_identity_reference(*cert))
            throw UsageError{"--key is not used with a keychain: certificate: its key is in the keychain"};
        if (lang != "en" && lang != "cs")
            throw UsageError{"--lang must be en or cs"};
        quillora::SignaturePosition position;
        if (field) {
            position.field_name = *field;
        } else {
            // position.page and page_from_end come from parse_page: "last-1" sets page 1 with
            // page_from_end true.
            if (!parse_page(*page_text, position.page, position.page_from_end))
                throw UsageError{"--page must be a whole number from 1, last or last-K"};
            if (!parse_number(*x_text, position.x) || !parse_number(*y_text, position.y))
                throw UsageError{"--x and --y must be numbers"};
        }
        // Resolved after all other checks so an unknown authority is reported with the rest of the
        // usage errors.
        const std::optional<std::string> tsa_url = resolve_tsa(tsa);
        // When both are given, the message names --lta.
        if ((ltv || lta) && !tsa_url)
            throw UsageError{std::string(lta ? "--lta" : "--ltv") + " needs --tsa"};
        // Read before the signing password, so a TSA usage error stops the run before standard
        // input is consumed.
        pdfsign::TsaAccount tsa_account = read_tsa_account(tsa_user, tsa_password_file, tsa_url);

        // Stays empty when neither password option is given, and that empty value is what the
        // signer receives.
        pdfsign::WipedString password;
        try {
            if (password_stdin) {
                read_password_line(std::cin, password.value);
            } else if (password_file) {
                read_password_file(*password_file, password.value);
            }
        } catch (const PasswordFileUnreadable&) {
            // Only read_password_file throws this, and it is called only when password_file is
            // set, so the dereference has a value.
            std::cerr << "quillora-sign: cannot read the password file " << *password_file << "\n";
            return EXIT_SIGN_FAILED;
        } catch (const PasswordTooLong&) {
            // Standard input is named when no password file was given, since that is the only
            // other source.
            std::cerr << "quillora-sign: the password in "
                      << (password_file ? *password_file : std::string("standard input"))
                      << " is longer than " << MAX_PASSWORD_BYTES
                      << " bytes; only its first line is read, and that line must be the password\n";
            return EXIT_SIGN_FAILED;
        }

        if (output_dir) {
            std::error_code ec;
            // Also fails for a path that exists but is a file; the error_code keeps a failed check
            // from throwing.
            if (!std::filesystem::is_directory(*output_dir, ec)) {
                std::cerr << "quillora-sign: the output folder " << *output_dir << " does not exist\n";
                return EXIT_SIGN_FAILED;
            }
        }
        // plan_batch decides each output name; with --output the single item is then pointed at
        // the given file and its clash flag cleared.
        std::vector<quillora::BatchItem> items =
            quillora::plan_batch(inputs, output_dir ? std::optional<std::filesystem::path>(*output_dir)
                                                    : std::nullopt);
        if (output) {
            items.front().output = *output;
            items.front().output_clash = false;
        }

        // A bad image is reported before the certificate is even loaded.
        if (image) {
            // The image is loaded only to check it, and the result is dropped; the signer gets the
            // path below.
            try {
                (void)pdfsign::load_stamp_image(*image);
            } catch (const std::exception& e) {
                std::cerr << "quillora-sign: " << e.what() << "\n";
                return EXIT_SIGN_FAILED;
            }
        }

        // Held in an optional so it can be built inside its own try, giving load failures their
        // own message, and still be used after it.
        std::optional<quillora::PDFSigner> signer;
        try {
            signer.emplace(*cert,
                           key ? std::optional<std::filesystem::path>(*key) : std::nullopt,
                           password.value, tsa_url, lang, pkcs11_modules);
        } catch (const std::exception& e) {
            std::cerr << "quillora-sign: cannot load the certificate: " << e.what() << "\n";
            return EXIT_SIGN_FAILED;
        }
        if (image)
            signer->set_stamp_image(std::filesystem::path(*image));
        // --lta takes precedence over --ltv when both are given.
        signer->set_long_term(lta   ? quillora::PDFSigner::LongTerm::ArchiveTimestamp
                              : ltv ? quillora::PDFSigner::LongTerm::ValidationData
                                    : quillora::PDFSigner::LongTerm::None);
        signer->set_tsa_account(std::move(tsa_account));
        quillora::BatchOptions options;
        options.position = position;
        options.lock_document = lock;
        options.jobs = jobs;
        // Here every word of the engine's is a diagnostic: standard output is
        // left for results, written through this stream alone.
        std::ostream results(std::cout.rdbuf());
        // `results` keeps the original standard output buffer; std::cout now writes to standard
        // error until the buffer is put back after sign_batch, so only result lines reach standard
        // output.
        std::cout.rdbuf(std::cerr.rdbuf());
        // With one input no result line is printed: success is shown by the exit status alone,
        // failure by the diagnostic.
        const bool several = items.size() > 1;
        quillora::BatchCallbacks callbacks;
        // Every failure gets a diagnostic; tabs and line breaks in paths and messages are replaced
        // through field_text so each result line keeps its three fields.
        callbacks.result = [&](const quillora::BatchFileResult& r) {
            if (!r.signed_ok)
                std::cerr << "quillora-sign: signing failed; " << r.output.string() << " was not written\n";
            if (!several)
                return;
            if (r.signed_ok)
                results << "signed\t" << field_text(r.input.string()) << "\t" << field_text(r.output.string());
            else
                results << "failed\t" << field_text(r.input.string()) << "\t" << field_text(r.message);
            // std::endl flushes each line, so a reader of the pipe sees a result as soon as it is
            // written.
            results << std::endl;
        };
        const quillora::BatchTally tally = quillora::sign_batch(*signer, items, options, callbacks);
        // Puts std::cout back on its own buffer before main returns.
        std::cout.rdbuf(results.rdbuf());
        // Any failed file gives exit status 1, however many others were signed.
        return tally.failed_count == 0 ? 0 : EXIT_SIGN_FAILED;
    } catch (const UsageError& e) {
        std::cerr << "quillora-sign: " << e.message << "\n" << USAGE
                  << "Try 'quillora-sign --help' for more information.\n";
        return EXIT_USAGE;
    } catch (const std::exception& e) {
        std::cerr << "quillora-sign: " << e.what() << "\n";
        return EXIT_SIGN_FAILED;
    }
}
