// The usage lines, kept apart from the modes so that the front of
// quillora-sign can show them without loading any mode.
#include "usage.h"

#include <iostream>

namespace quillora_sign {

// Continuation lines are indented 21 spaces: 7 for "Usage: " plus 14 for "quillora-sign ", so
// their options line up under the first line's options. Every usage string ends in a newline,
// which full_usage and usage_error depend on.
const char* const SIGN_USAGE =
    "quillora-sign INPUT.pdf... --cert FILE|pkcs11:URI|keychain:sha256=HEX [--key FILE]\n"
    "                     [--password-stdin | --password-file FILE]\n"
    "                     [--pkcs11-module PATH]...\n"
    "                     (--page N|last[-K] --x X --y Y | --field NAME)\n"
    "                     [--tsa NAME|none|URL] [--lock]\n"
    "                     [--lang en|cs] [--image FILE]\n"
    "                     [--reason TEXT] [--location TEXT] [--contact TEXT]\n"
    "                     [--document-password-file FILE | --document-password-stdin]\n"
    "                     [--output FILE | --output-dir DIR] [--jobs N]\n"
    "                     [--ltv | --lta] [--tsa-user NAME --tsa-password-file FILE] [--]\n";

const char* const EXTEND_USAGE = "quillora-sign --extend INPUT.pdf --output FILE [--lta --tsa NAME|URL]\n"
                                 "                     [--document-password-file FILE | --document-password-stdin]\n";

const char* const LIST_FIELDS_USAGE =
    "quillora-sign --list-fields INPUT.pdf [--document-password-file FILE | --document-password-stdin]\n";
const char* const LIST_CERTIFICATES_USAGE = "quillora-sign --list-certificates [--pkcs11-module PATH]...\n";

const char* const VERIFY_USAGE = "quillora-sign --verify INPUT.pdf... [--json] [--trust FILE]... [--trusted-list FILE]...\n"
                                 "                     [--lotl-signers FILE]... [--offline] [--lang en|cs]\n"
                                 "                     [--document-password-file FILE | --document-password-stdin]\n";

const char* const UPDATE_TRUSTED_LISTS_USAGE = "quillora-sign --update-trusted-lists [--lang en|cs]\n";

std::string full_usage() {
    // The sign usage gets "Usage: " and each other mode gets seven spaces of the same width, so
    // every "quillora-sign" starts in the same column.
    std::string text = std::string("Usage: ") + SIGN_USAGE;
    for (const char* usage : {LIST_FIELDS_USAGE, EXTEND_USAGE, LIST_CERTIFICATES_USAGE, VERIFY_USAGE, UPDATE_TRUSTED_LISTS_USAGE})
        text += std::string("       ") + usage;
    return text;
}

// The message comes first, then the mode's usage, then the hint; the caller is expected to return
// the EXIT_USAGE (2) this gives back.
int usage_error(const UsageError& e, const std::string& usage) {
    std::cerr << "quillora-sign: " << e.message << "\n"
              << usage << "Try 'quillora-sign --help' for more information.\n";
    return EXIT_USAGE;
}

} // namespace quillora_sign
