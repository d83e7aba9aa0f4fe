// The modes that only read: the signature fields of a document, and the
// certificates on cards and tokens.
#include "modes.h"

#include "field_list.h"
#include "token_credentials.h"

#include <iostream>

namespace quillora_sign {

int run_list_fields(const Options& o) {
    // Exactly one input is accepted; more is a usage error rather than a listing of the first.
    if (o.inputs.empty())
        throw UsageError{"no input PDF given"};
    if (o.inputs.size() > 1)
        throw UsageError{"--list-fields takes one input file"};
    const std::string input = o.inputs.front().string();
    try {
        for (const std::string& line : quillora::signature_field_lines(input, read_document_password(o)))
            std::cout << line << "\n";
    } catch (const std::exception& e) {
        // Any failure, from the document password or from the document, yields one message naming
        // the input and EXIT_FAILED instead of an exception.
        std::cerr << "quillora-sign: cannot list the signature fields of " << input << ": " << e.what() << "\n";
        return EXIT_FAILED;
    }
    std::cout.flush();
    return 0;
}

int run_list_certificates(Options& o) {
    if (!o.inputs.empty() || o.cert)
        throw UsageError{"--list-certificates takes no input file and no --cert"};
    // Settings-file drivers are added to those from the command line before listing, with
    // duplicates skipped, so both sets are searched.
    add_configured_pkcs11_modules(o);
    try {
        for (const std::string& line : quillora::certificate_list_lines(o.pkcs11_modules))
            std::cout << line << "\n";
    } catch (const std::exception& e) {
        std::cerr << "quillora-sign: cannot list the certificates: " << e.what() << "\n";
        return EXIT_FAILED;
    }
    // Flushed before the status is returned, so the whole listing is out first.
    std::cout.flush();
    return 0;
}

} // namespace quillora_sign
