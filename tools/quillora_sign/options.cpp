// What the modes share of the options: numbers, pages, passwords, the
// time-stamp authority. Scanning the command line is in scan.cpp.
#include "options.h"

#include "config.h"
#include "signing_identities.h"

#include "pdfsign/longterm/http.h"
#include "pdfsign/crypto/ossl.h"
#include "pdfsign/longterm/tsa.h"
#include "pdfsign/output/files.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iostream>
#include <istream>
#include <strings.h>

namespace quillora_sign {

namespace {

// Accepts the text only if from_chars consumes all of it: "12" gives 12, while "12a", " 12", "+12"
// and an empty string fail, as does a value out of the type's range, since ec is then set.
template <typename T> bool parse_whole(const std::string& text, T& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

} // namespace

bool parse_number(const std::string& text, int& out) { return parse_whole(text, out); }
bool parse_number(const std::string& text, double& out) { return parse_whole(text, out); }

// index is zero-based from the first page when from_end is false, and a count back from the last
// page when it is true: "3" gives 2, "last" gives 0 and "last-1" gives 1, while "0", "last1" and
// "last-" fail.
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
    // Rejects 0 and negative numbers such as "-2", which from_chars itself accepts.
    if (!parse_number(text, page) || page < 1)
        return false;
    index = page - 1;
    return true;
}

// Reads one line byte by byte, stopping at a newline or at the end of input, so empty input leaves
// an empty password. The size is checked before each append: exactly MAX_PASSWORD_BYTES bytes
// pass, but one more byte throws, even if it is a trailing carriage return.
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

// Opened in binary mode so that a CRLF line keeps its carriage return for read_password_line to
// drop. A directory is refused explicitly, and bad() after reading catches a read error, while
// reaching the end of the file is normal.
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
    // The checks run in this order so that no password file is read for a command that is already
    // wrong.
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

std::shared_ptr<const std::string> read_document_password(const Options& options) {
    if (options.document_password_file && options.document_password_stdin)
        throw UsageError{"use either --document-password-stdin or --document-password-file, not both"};
    // Both options would take a line from the same standard input, so the second read would get
    // the wrong line.
    if (options.document_password_stdin && options.password_stdin)
        throw UsageError{"--document-password-stdin and --password-stdin cannot both read standard input; "
                         "give the key's password with --password-file"};
    if (!options.document_password_file && !options.document_password_stdin)
        return nullptr;
    pdfsign::WipedString password;
    const std::string source =
        options.document_password_file ? *options.document_password_file : std::string("standard input");
    try {
        if (options.document_password_file)
            read_password_file(*options.document_password_file, password.value);
        else
            read_password_line(std::cin, password.value);
    } catch (const PasswordFileUnreadable&) {
        throw std::runtime_error("cannot read the document password file " + source);
    } catch (const PasswordTooLong&) {
        throw std::runtime_error("the document password in " + source + " is longer than " +
                                 std::to_string(MAX_PASSWORD_BYTES) + " bytes");
    }
    return pdfsign::make_document_password(password.value);
}

ClaimTexts read_claims(const Options& options) {
    ClaimTexts claims;
    auto take = [](const std::optional<std::string>& given, const char* option, std::string& out) {
        if (!given)
            return;
        // The length limit is checked on the cleaned text, not on the text as given.
        out = quillora::clean_claim(*given);
        if (quillora::claim_too_long(out))
            throw UsageError{std::string(option) + " is longer than " +
                             std::to_string(quillora::MAX_CLAIM_CHARACTERS) + " characters"};
    };
    take(options.reason, "--reason", claims.reason);
    take(options.location, "--location", claims.location);
    take(options.contact, "--contact", claims.contact);
    return claims;
}

// Appends configured drivers after those from the command line, skipping any path already present;
// paths compare lexically, so two spellings of one file both stay.
void add_configured_pkcs11_modules(Options& options) {
    auto& paths = options.pkcs11_modules;
    for (const std::filesystem::path& path : quillora::configured_pkcs11_modules())
        if (std::find(paths.begin(), paths.end(), path) == paths.end())
            paths.push_back(path);
}

// Replaces each byte below 0x20 and DEL with '?', so "a\tb" becomes "a?b" and a value cannot add
// tabs or line breaks to a line; bytes from 0x80 up are kept.
std::string field_text(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return text;
}

} // namespace quillora_sign
