// quillora-sign: signs PDFs from the command line, for scripts, batches and
// benchmarks. This is its front: it scans the options and answers --help,
// --version and mistakes in the command line itself, and only then loads the
// modes (see modes_loader.h). Scripts call it in loops; an answer that needs
// nothing of the engine must not pay for loading it.
#include "modes_loader.h"
#include "usage.h"

#include "command_line.h"

#include <iostream>
#include <string>

using namespace quillora_sign;

namespace {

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
    "  --verify INPUT.pdf...  check the signatures each document already carries and\n"
    "                       print a report, one block per signature, verdict first:\n"
    "                       VALID, UNTRUSTED (intact, but no trusted certificate\n"
    "                       vouches for the signer), INDETERMINATE (intact, a fact\n"
    "                       is missing, such as whether a certificate was revoked)\n"
    "                       or INVALID (changed, forged, revoked, or changed after\n"
    "                       signing in a way the signature does not allow)\n"
    "  --json               with --verify: one JSON document instead of the report\n"
    "  --trust FILE         with --verify: trust the certificates in FILE (PEM or DER)\n"
    "                       as anchors, besides the system's and those kept in the\n"
    "                       settings file under \"trust_anchors\"; may be repeated\n"
    "  --trusted-list FILE  with --verify: an EU trusted list (XML): the list of the\n"
    "                       lists, its pivots and national lists; may be repeated\n"
    "                       (without it, the lists --update-trusted-lists keeps).\n"
    "                       A signature whose issuer is a service granted at its\n"
    "                       time counts as trusted and shows whether it is\n"
    "                       qualified; a list that does not verify is reported and\n"
    "                       left out\n"
    "  --lotl-signers FILE  with --trusted-list: SHA-256 fingerprints (one a line) of\n"
    "                       certificates that may sign the list of the lists, besides\n"
    "                       the shipped ones and the settings file's\n"
    "                       \"lotl_signer_fingerprints\"; a line \"official-journal URL\"\n"
    "                       names the notice they were published in\n"
    "  --update-trusted-lists  download the EU list of the lists, the pivots it names\n"
    "                       and the national lists, verify them and keep the good\n"
    "                       ones for --verify and the window (what the window's\n"
    "                       \"Update trusted lists\" does); a list that fails keeps\n"
    "                       its last good copy. Prints one line per list\n"
    "  --offline            with --verify: no network; revocation only from what the\n"
    "                       document carries\n"
    "  --lock               certify the document so that it allows no further changes\n"
    "                       (only when it carries no signature yet; otherwise the\n"
    "                       signature is an ordinary approval signature)\n"
    "  --lang en|cs         language of the signature texts, and of --verify's\n"
    "                       report (default en)\n"
    "  --reason TEXT        why you sign (\"I approve\"), written into the signature\n"
    "                       and shown on the stamp; without it the signature says\n"
    "                       \"Document digitally signed\" (in --lang's language)\n"
    "  --location TEXT      where you sign (\"Praha\"), in the signature and on the stamp\n"
    "  --contact TEXT       how to reach you, written into the signature only\n"
    "                       (each at most 200 characters)\n"
    "  --document-password-file FILE  the password that opens an encrypted input\n"
    "                       (user or owner password), from the first line of FILE;\n"
    "                       the signed copy stays encrypted as the input was. Also\n"
    "                       for --verify, --list-fields and --extend\n"
    "  --document-password-stdin  the same from standard input (then give the key's\n"
    "                       password with --password-file)\n"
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
    "Exit status: 0 every file signed, 1 any file not signed, 2 bad usage.\n"
    "With --verify: 0 every signature VALID, 1 one INVALID or a file unreadable,\n"
    "2 bad usage, 3 none INVALID but one UNTRUSTED or INDETERMINATE, 4 no signature.\n";

} // namespace

// Scanning and the answers to --help, --version and usage mistakes happen here, before any mode is
// loaded; only a Request::Run reaches run_modes, which in the split build opens the modes' library
// once real work is asked for.
int main(int argc, char** argv) {
    // Filled by scan_options, then passed by reference into the modes, which may still add to it,
    // as run_list_certificates does with the configured drivers.
    Options options;
    // Only the scan is guarded: a UsageError thrown inside a mode is caught at the modes' entry,
    // which answers with that mode's own usage text instead of the full one.
    try {
        switch (scan_options(argc, argv, options)) {
        // Help is the full synopsis followed by the option descriptions, on standard output with
        // status 0, so scripts can capture it as normal output.
        case Request::Help:
            std::cout << full_usage() << HELP;
            return 0;
        // Like help, this needs nothing from the modes' library, so it returns before run_modes.
        case Request::Version:
            std::cout << quillora::version_text("quillora-sign");
            return 0;
        // Leaves the switch so that the modes run outside this try block.
        case Request::Run:
            break;
        }
    } catch (const UsageError& e) {
        // usage_error reports the mistake followed by the full usage and gives the exit status
        // returned; a mistake found only by a mode gets that mode's shorter usage instead.
        return usage_error(e, full_usage());
    }
    // Returns the mode's own status; when the modes' library cannot be opened or its entry cannot
    // be found, the loader prints why and returns EXIT_FAILED.
    return run_modes(options);
}
