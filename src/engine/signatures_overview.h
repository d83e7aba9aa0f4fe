// What the window says about the signatures a chosen document already
// carries: the one line of the document card, the rows and details of the
// signatures dialog, the question before signing over a broken signature,
// and trusting the certificate an UNTRUSTED signature stops at. Pure
// functions of the verifier's result, apart from the settings and the files
// trusting writes; no Qt.
#pragma once

#include "pdfsign/verify/result.h"
#include "pdfsign/verify/verifier.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillora {

/// Settings key: true (the default) lets the verifier ask revocation
/// services on the network; false keeps it to what the file carries.
inline constexpr const char* CHECK_REVOCATION_ONLINE_SETTING = "check_revocation_online";

/// The colour of a verdict's mark: VALID good, UNTRUSTED and INDETERMINATE
/// a warning, INVALID (and a file that cannot be checked) bad.
enum class SignatureMark { Good, Warning, Bad };
SignatureMark signature_mark(pdfsign::verify::Verdict verdict);

struct SignaturesLine {
    bool shown = false; ///< false: the document carries no signature, nothing is shown
    SignatureMark mark = SignatureMark::Good;
    std::string text;
};

/// The document card's line in `language` ("en", "cs"):
///   "Signed by Jan Novák and 1 other — all valid"
///   "Qualified electronic signature by Jan Novák — valid"  (the first signer's badge, when valid)
///   "Certified by Jan Novák (no changes allowed) — valid"
///   "Signed by Jan Novák — 1 signature is UNTRUSTED: <reason>"
///   "1 signature is INVALID: <reason>"  (the reason of the first INVALID one)
///   "The signatures cannot be checked: <error>"  (a file the verifier cannot read)
/// Nothing (shown = false) when the document has no signature.
SignaturesLine signatures_line(const pdfsign::verify::DocumentResult& document, std::string_view language);

/// The verifier's options for the window: the system's anchors, the anchor
/// files in the settings that still exist, and the network only when
/// CHECK_REVOCATION_ONLINE_SETTING is not false.
pdfsign::verify::VerifyOptions window_verify_options();

/// The question asked before signing a document with an INVALID signature
/// (the card's line, then whether to sign anyway); nullopt when none is.
std::optional<std::string> invalid_signature_question(const pdfsign::verify::DocumentResult& document,
                                                      std::string_view language);

/// How a document just signed verifies, for the success box: "valid" when
/// every signature is; "valid, not trusted: ..." when the only fault is that
/// no trusted anchor vouches for the new signature's signer; otherwise the
/// card's line.
std::string after_signing_verdict(const pdfsign::verify::DocumentResult& document, std::string_view language);

/// Why a document certified with no changes permitted (P=1) cannot be
/// signed, in the card's words; nullopt when no such certification is in
/// the last revision.
std::optional<std::string> certified_refusal(const pdfsign::verify::DocumentResult& document,
                                             std::string_view language);

/// One row of the signatures dialog, each column's text in `language`.
struct SignatureRow {
    SignatureMark mark = SignatureMark::Good;
    std::string verdict; ///< "VALID", "NEPLATNÝ", ...
    std::string signer;  ///< the certificate's name, else the name the signature claims
    std::string time;    ///< "2026-03-01 12:00:00 UTC (time stamp)" or "(claimed)"; empty when neither
    std::string changes; ///< what changed after it
    std::string level;   ///< "B-T", ...; "none"
    std::string place;   ///< "Signature1, page 1" or "Signature1, invisible"
    std::string trust;   ///< what vouches for it: "EU trusted list (CZ, service)", ...; empty when nothing
    /// "Qualified electronic signature", then ", qualified time stamp" when
    /// its time stamp is one; empty when neither.
    std::string qualification;
};
SignatureRow signature_row(const pdfsign::verify::SignatureResult& signature, std::string_view language);

/// The block of verification_text() about signature `index` (from 0):
/// verdict and reason, chain with revocation, anchor, time stamp, changes.
std::string signature_details_text(const pdfsign::verify::DocumentResult& document, std::size_t index,
                                   std::string_view language);

/// The certificate "Trust this certificate..." offers for an UNTRUSTED
/// signature: the last one of its chain (its root when the signature carries
/// it). nullptr when the signature is not UNTRUSTED for want of an anchor or
/// carries no chain.
const pdfsign::verify::CertificateInfo* certificate_to_trust(const pdfsign::verify::SignatureResult& signature);

/// "AB:CD:..." from the upper-case hex of a SHA-256.
std::string fingerprint_text(const std::string& sha256_hex);

/// The question before trusting `certificate`: its name, its SHA-256
/// fingerprint, and what trusting it means.
std::string trust_question(const pdfsign::verify::CertificateInfo& certificate, std::string_view language);

/// Saves `certificate` as a PEM file in trusted_certificates_folder() (named
/// by its fingerprint, written atomically) and appends its path to the
/// settings' trust_anchors unless it is there already. Returns the path.
/// Throws std::runtime_error when the file cannot be written.
std::filesystem::path trust_certificate(const pdfsign::verify::CertificateInfo& certificate);

/// Where trusted certificates are kept: beside the settings file.
std::filesystem::path trusted_certificates_folder();

} // namespace quillora
