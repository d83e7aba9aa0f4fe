// Signing one or many documents: the options become a PDFSigner and a batch,
// and each file's result becomes a line on standard output.
#include "modes.h"

#include "batch_signing.h"
#include "output_name.h"
#include "signer.h"
#include "signing_identities.h"
#include "token_credentials.h"

#include "pdfsign/longterm/http.h"
#include "pdfsign/stamp/stamp_image.h"

#include <algorithm>
#include <iostream>

namespace quillora_sign {

namespace {

// Where the signature goes, from --field or --page/--x/--y.
quillora::SignaturePosition read_position(const Options& o) {
    // Relies on run_sign having already checked that either --field is given, or --page, --x and
    // --y all are, before it dereferences them.
    quillora::SignaturePosition position;
    if (o.field) {
        position.field_name = *o.field;
        return position;
    }
    // For "3", parse_page gives index 2 with from_end false; "last" and "last-K" set from_end.
    if (!parse_page(*o.page, position.page, position.page_from_end))
        throw UsageError{"--page must be a whole number from 1, last or last-K"};
    if (!parse_number(*o.x, position.x) || !parse_number(*o.y, position.y))
        throw UsageError{"--x and --y must be numbers"};
    return position;
}

} // namespace

// Checks that need only the options throw UsageError first. Failures in reading files or loading
// the certificate are printed and return EXIT_FAILED, and no document is touched before then.
int run_sign(Options& o) {
    if (o.inputs.empty())
        throw UsageError{"no input PDF given"};
    if (o.output && o.output_dir)
        throw UsageError{"use either --output or --output-dir, not both"};
    if (o.output && o.inputs.size() > 1)
        throw UsageError{"--output names the copy of one input; use --output-dir for several"};
    // "--jobs 0", "-j -3" and "-j four" are all rejected; without --jobs the batch's default count
    // is used.
    unsigned jobs = quillora::default_batch_jobs();
    if (o.jobs) {
        int n = 0;
        if (!parse_number(*o.jobs, n) || n < 1)
            throw UsageError{"--jobs must be a whole number from 1"};
        jobs = static_cast<unsigned>(n);
    }
    if (!o.cert)
        throw UsageError{"--cert is required"};
    if (o.field && (o.page || o.x || o.y))
        throw UsageError{"--field names where the signature goes: use it without --page, --x and --y"};
    if (o.field && o.field->empty())
        throw UsageError{"--field needs a field name"};
    if (!o.field && (!o.page || !o.x || !o.y))
        throw UsageError{"--page, --x and --y are required (or --field)"};
    if (o.password_stdin && o.password_file)
        throw UsageError{"use either --password-stdin or --password-file, not both"};
    if (o.key && quillora::is_token_reference(*o.cert))
        throw UsageError{"--key is not used with a pkcs11: certificate: its key is on the token"};
    if (o.key && quillora::is_identity_reference(*o.cert))
        throw UsageError{"--key is not used with a keychain: certificate: its key is in the keychain"};
    if (o.lang != "en" && o.lang != "cs")
        throw UsageError{"--lang must be en or cs"};
    const quillora::SignaturePosition position = read_position(o);
    // resolve_tsa throws UsageError for an unknown name, so a bad --tsa is caught before any
    // password is read.
    const std::optional<std::string> tsa_url = resolve_tsa(o.tsa);
    // When both --lta and --ltv are given, the message names --lta.
    if ((o.ltv || o.lta) && !tsa_url)
        throw UsageError{std::string(o.lta ? "--lta" : "--ltv") + " needs --tsa"};
    pdfsign::TsaAccount tsa_account = read_tsa_account(o, tsa_url);
    const ClaimTexts claims = read_claims(o);
    std::shared_ptr<const std::string> document_password;
    // A document password that cannot be read is a failure (exit 1), not a usage mistake.
    try {
        document_password = read_document_password(o);
    } catch (const std::runtime_error& e) {
        std::cerr << "quillora-sign: " << e.what() << "\n";
        return EXIT_FAILED;
    }

    // Left empty when neither --password-stdin nor --password-file is given.
    pdfsign::WipedString password;
    try {
        if (o.password_stdin) {
            read_password_line(std::cin, password.value);
        } else if (o.password_file) {
            read_password_file(*o.password_file, password.value);
        }
    } catch (const PasswordFileUnreadable&) {
        std::cerr << "quillora-sign: cannot read the password file " << *o.password_file << "\n";
        return EXIT_FAILED;
    } catch (const PasswordTooLong&) {
        // The line can come from either source; the message names the file when there is one, and
        // standard input otherwise.
        std::cerr << "quillora-sign: the password in "
                  << (o.password_file ? *o.password_file : std::string("standard input")) << " is longer than "
                  << MAX_PASSWORD_BYTES
                  << " bytes; only its first line is read, and that line must be the password\n";
        return EXIT_FAILED;
    }

    if (o.output_dir) {
        std::error_code ec;
        // The error_code overload does not throw; a path that cannot be examined is reported the
        // same way as a missing folder.
        if (!std::filesystem::is_directory(*o.output_dir, ec)) {
            std::cerr << "quillora-sign: the output folder " << *o.output_dir << " does not exist\n";
            return EXIT_FAILED;
        }
    }
    std::vector<quillora::BatchItem> items = quillora::plan_batch(
        o.inputs, o.output_dir ? std::optional<std::filesystem::path>(*o.output_dir) : std::nullopt);
    // The earlier checks make inputs hold exactly one file when --output is given, so front() is
    // that file. The name the user chose replaces the planned one, and its clash flag is cleared.
    if (o.output) {
        items.front().output = *o.output;
        items.front().output_clash = false;
    }

    // A bad image is reported before the certificate is even loaded.
    if (o.image) {
        // The loaded image is thrown away; only whether it loads matters here, and the signer is
        // handed the path later.
        try {
            (void)pdfsign::load_stamp_image(*o.image);
        } catch (const std::exception& e) {
            std::cerr << "quillora-sign: " << e.what() << "\n";
            return EXIT_FAILED;
        }
    }

    // Must run before the signer is built, which takes o.pkcs11_modules with the configured
    // drivers added.
    add_configured_pkcs11_modules(o);

    // Held in an optional so that a constructor failure can be caught here while the signer is
    // still used after the try.
    std::optional<quillora::PDFSigner> signer;
    try {
        signer.emplace(*o.cert, o.key ? std::optional<std::filesystem::path>(*o.key) : std::nullopt,
                       password.value, tsa_url, o.lang, o.pkcs11_modules);
    } catch (const std::exception& e) {
        std::cerr << "quillora-sign: cannot load the certificate: " << e.what() << "\n";
        return EXIT_FAILED;
    }
    if (o.image)
        signer->set_stamp_image(std::filesystem::path(*o.image));
    // --lta takes precedence over --ltv when both are given.
    signer->set_long_term(o.lta   ? quillora::PDFSigner::LongTerm::ArchiveTimestamp
                          : o.ltv ? quillora::PDFSigner::LongTerm::ValidationData
                                  : quillora::PDFSigner::LongTerm::None);
    signer->set_tsa_account(std::move(tsa_account));
    signer->set_claims({claims.reason, claims.location, claims.contact});
    if (document_password)
        signer->set_document_password(*document_password);
    quillora::BatchOptions options;
    options.position = position;
    options.lock_document = o.lock;
    options.jobs = jobs;
    // Here every word of the engine's is a diagnostic: standard output is
    // left for results, written through this stream alone.
    std::ostream results(std::cout.rdbuf());
    std::cout.rdbuf(std::cerr.rdbuf());
    // A single file gets no result line: only a failure message on standard error, plus the exit
    // status.
    const bool several = items.size() > 1;
    quillora::BatchCallbacks callbacks;
    // field_text turns control characters into '?', so a tab or newline in a path or message
    // cannot break the three tab-separated columns.
    callbacks.result = [&](const quillora::BatchFileResult& r) {
        if (!r.signed_ok)
            std::cerr << "quillora-sign: signing failed; " << r.output.string() << " was not written\n";
        if (!several)
            return;
        if (r.signed_ok)
            results << "signed\t" << field_text(r.input.string()) << "\t" << field_text(r.output.string());
        else
            results << "failed\t" << field_text(r.input.string()) << "\t" << field_text(r.message);
        // std::endl flushes each line, so a script reading the output sees each file's result as
        // soon as it finishes.
        results << std::endl;
    };
    const quillora::BatchTally tally = quillora::sign_batch(*signer, items, options, callbacks);
    std::cout.rdbuf(results.rdbuf());
    // One failed file is enough for the whole run to exit 1.
    return tally.failed_count == 0 ? 0 : EXIT_FAILED;
}

} // namespace quillora_sign
