// Signed PDFs for the signature verifier's tests: our own outputs in every
// mode, the attacks a careful verifier must catch, faulty signers, and files
// signed by other programs. All are generated at test time into a folder.
//
// Every page says "Pay 100 EUR to Alice" when signed; the attacks make the
// final file say "Pay 9000 EUR to Mallory" while the signed bytes still say
// the former.
//
// What a careful verifier must say about each, given the anchors below
// (verdict; change level after the signature; coverage). A file with two
// signatures lists the older one first. Coverage `revision` means the range
// ends exactly at an earlier revision's end; `whole_file` that it ends at
// the end of the file.
//
// Our own outputs (quillora::PDFSigner or pdfsign::PdfDocument):
//  - "bb":             B-B, test PKI, one new visible field: VALID; none; whole_file.
//                      Without the test root as anchor: UNTRUSTED.
//  - "bt":             B-T (signature time-stamp from the local TSA): VALID; none; whole_file.
//  - "blt":            B-LT with the LTV PKI (DSS in a later update): VALID, level B-LT;
//                      maintenance; revision.
//  - "blta":           B-LTA with the LTV PKI (DSS, document time-stamp, DSS): signature VALID,
//                      level B-LTA, maintenance, revision; the document time-stamp VALID,
//                      maintenance, revision.
//  - "locked":         `--lock`, a certification with P=1: VALID (certification P=1); none; whole_file.
//  - "into_field":     signed into the existing empty visible field "Approval": VALID; none; whole_file.
//  - "p2_then_field":  field "Author" certified with P=2, then field "Approval" signed
//                      (approval): both VALID; the certification's change level forms
//                      (permitted by P=2), coverage revision; the approval none, whole_file.
//  - "token":          B-B made with the key on a SoftHSM token: VALID; none; whole_file.
//                      Only when SoftHSM is installed.
//
// Attacks and faults (test PKI unless said):
//  - "flipped":        "bb" with one byte inside the signed range changed (the page text
//                      now says "Pay 900 EUR to Alice"): INVALID (digest); none; whole_file.
//  - "content_update": "bb" plus an update that replaces the page's content stream:
//                      INVALID (disallowed); disallowed; revision.
//  - "p1_annot":       "locked" plus an update adding a text annotation to the page:
//                      INVALID (annotations after P=1); annotations; revision.
//  - "p1_then_approval": "locked" plus a second signature added by pdfsig: the
//                      certification INVALID (forms after P=1), coverage revision; the
//                      approval VALID, none, whole_file. Made only with other signers.
//  - "p2_new_visible_field": field "Author" certified with P=2, then a signature in a new
//                      visible field (signed in its own revision, its own appearance, over
//                      no earlier annotation): both VALID; the certification's change level
//                      forms, coverage revision; the approval none, whole_file.
//  - "shadow_repoint": the signed bytes hold an unused second definition of the page's
//                      content object; the later update is only a cross-reference section
//                      and trailer that points the object at it: INVALID; disallowed; revision.
//  - "wrapped_sigdict": "bb" plus an update with a new signature dictionary that copies the
//                      old /ByteRange and /Contents, the field's /V pointed at it, and the
//                      page replaced: INVALID (the gap is not this dictionary's /Contents);
//                      coverage nonstandard.
//  - "no_byterange":   "bb" with /ByteRange blanked out of the signature dictionary:
//                      INVALID (malformed); coverage nonstandard.
//  - "stripped":       "bb" plus an update that drops the field from /Fields and the page's
//                      /Annots: no signature in the final revision; the verifier reports the
//                      signature of revision 2 as removed.
//  - "expired":        signed (openssl cms) with a certificate that expired yesterday, no
//                      time-stamp: INDETERMINATE (expired, no proof of existence); none; whole_file.
//  - "not_yet_valid":  signed with a certificate valid only from next year: INVALID or
//                      INDETERMINATE (not yet valid at the reference time); none; whole_file.
//  - "docsign_eku":    signed with a certificate whose only extended key usage is
//                      documentSigning (1.3.6.1.5.5.7.3.36): VALID; none; whole_file.
//  - "revoked":        B-B by the LTV PKI's revoked signer (keyCompromise, revoked before
//                      signing), plus an update with a DSS holding the chain and both CRLs;
//                      the OCSP responder in its AIA says revoked too: INVALID (revoked);
//                      maintenance; revision.
//
// Other signers (test PKI):
//  - "pdfsig":         signed by `pdfsig -add-signature` (adbe.pkcs7.detached, NSS):
//                      VALID, level none; none; whole_file.
//  - "mutool":         the empty field "Approval" signed by `mutool sign`
//                      (adbe.pkcs7.detached, SHA-1 digest, only the signer's certificate
//                      embedded): none; whole_file; UNTRUSTED with the test root alone (no
//                      path), VALID when test_intermediate is given too, unless SHA-1 is
//                      held as weak (INDETERMINATE).
#pragma once

#include "test_support.h"

#include <filesystem>
#include <map>
#include <string>

namespace testsupport {

/// The trust anchors the fixtures were made under (PEM files).
struct VerifyFixtureAnchors {
    std::filesystem::path test_root; ///< test_pki()'s root: every fixture of the test PKI
    /// test_pki()'s intermediate CA, which "mutool" does not embed: given as a
    /// further (not self-signed) anchor, it completes that chain.
    std::filesystem::path test_intermediate;
    std::filesystem::path tsa_root;  ///< tsa_pki()'s CA: the time-stamp of "bt"
    std::filesystem::path ltv_root;  ///< the LTV PKI's root: "blt", "blta", "revoked"; empty without it
};

/// Which fixtures to make; the slow or optional ones can be left out.
struct VerifyFixtureOptions {
    bool time_stamp = true;    ///< "bt" (starts the local TSA)
    bool long_term = true;     ///< "blt", "blta", "revoked" (starts the LTV services, seconds)
    bool other_signers = true; ///< "pdfsig", "mutool", "p1_then_approval" (NSS tools, mutool)
    bool token = true;         ///< "token", when SoftHSM is installed
};

/// Writes every verifier fixture into `dir` (generated at test time; nothing
/// committed expires) and returns each file by name.
std::map<std::string, std::filesystem::path> make_verify_fixtures(const std::filesystem::path& dir);

/// The same with a choice of fixtures.
std::map<std::string, std::filesystem::path> make_verify_fixtures(const std::filesystem::path& dir,
                                                                   const VerifyFixtureOptions& options);

/// The anchors; the LTV root only once the LTV services run (long_term).
VerifyFixtureAnchors verify_fixture_anchors(bool long_term);

/// The PKI every fixture but the LTV ones is signed under.
const TestPki& verify_fixture_pki();

} // namespace testsupport
