// The verifier's findings for people and programs: a readable report in
// English or Czech, one JSON document, and the exit code of --verify.
// Pure functions of pdfsign::verify::DocumentResult; no I/O.
#pragma once

#include "pdfsign/verify/result.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

/// One line saying why a signature got its verdict ("The signed bytes were
/// changed after signing."), in `language` ("en", "cs"; anything else:
/// English).
std::string verification_reason_text(pdfsign::verify::Reason reason, std::string_view language);

/// A time as the report writes it: "2026-03-01 12:00:00 UTC".
std::string verification_time_text(std::time_t t);

/// A signature's badge ("Qualified electronic signature"); empty for None.
std::string verification_badge_text(pdfsign::trusted_lists::Badge badge, std::string_view language);

/// What a trusted signature's chain ends at: "EU trusted list (CZ, service
/// name)", "added by you", ...; empty when it is not trusted.
std::string verification_anchor_text(const pdfsign::verify::SignatureResult& signature, std::string_view language);

/// One line saying why a trusted list was not used.
std::string trusted_list_refusal_text(pdfsign::trusted_lists::Refusal refusal, std::string_view language);

/// The verdict's word in `language` ("VALID" / "PLATNÝ", ...).
std::string verification_verdict_text(pdfsign::verify::Verdict verdict, std::string_view language);

/// One change after a signature as a line in `language`, worded from its
/// code and members ("an annotation on page 1 was changed (object 11)");
/// in English the same as Change's change_english().
std::string verification_change_text(const pdfsign::verify::Change& change, std::string_view language);

/// A signature's technical detail in `language`: worded from its
/// detail_change when the reason is a change, else the verifier's English.
std::string verification_detail_text(const pdfsign::verify::SignatureResult& signature, std::string_view language);

/// One link of a signature's proof of existence as a sentence in
/// `language`: "The signature existed before 2026-03-01 12:00:00 UTC,
/// proved by the document time stamp of 2028-01-01 09:00:00 UTC (Sig2)."
std::string verification_existence_text(const pdfsign::verify::SignatureResult& signature,
                                        const pdfsign::verify::ExistenceProof& proof, std::string_view language);

/// The readable report of one document: a heading with the document's
/// verdict and the trusted lists given (used, or refused and why), then one
/// block per signature, verdict and reason first, then
/// identity, coverage, integrity, signer and chain with revocation, times,
/// time stamp, changes after it and the PAdES level. Times in UTC.
std::string verification_text(const pdfsign::verify::DocumentResult& document, std::string_view language);

/// The JSON of one document. Schema (every time is an ISO 8601 UTC string,
/// "2026-03-01T12:00:00Z", or null):
///
///   {
///     "file": string,
///     "readable": bool,
///     "error": string | null,            // why it could not be read
///     "repaired": bool,                  // opens only with repairs
///     "revisions": int,
///     "verdict": "VALID" | "UNTRUSTED" | "INDETERMINATE" | "INVALID",  // the worst
///     "trusted_lists": [ {               // the EU trusted lists given, in order
///       "name": string, "kind": "list_of_lists" | "national", "territory": string | null,
///       "used": bool, "refusal": string | null,   // code, e.g. "signature_shape", "expired"
///       "refusal_text": string | null, "problem": string | null,  // English detail
///       "next_update": time | null, "sequence": int | null } ],
///     "signatures": [ {
///       "field": string, "page": int | null (from 1), "rect": [x1,y1,x2,y2] | null,
///       "visible": bool,
///       "kind": "approval" | "certification" | "document_timestamp",
///       "docmdp_p": 1|2|3 | null,        // for a certification
///       "revision": int, "revisions": int, // the revision it signed, of how many
///       "removed": bool,                 // in an earlier revision only
///       "subfilter": string,
///       "verdict": "VALID" | "UNTRUSTED" | "INDETERMINATE" | "INVALID",
///       "reason": string,                // code, e.g. "digest_mismatch"; "ok" when VALID
///       "reason_text": string,           // one line in the report's language
///       "findings": [string],            // every reason code found, worst first
///       "detail": string | null,         // technical, English
///       "detail_text": string | null,    // the same in the report's language
///       "coverage": "whole_file" | "revision" | "nonstandard",
///       "byte_range": [int, int, int, int] | null,
///       "integrity": { "structure_ok": bool, "digest_ok": bool, "signature_ok": bool,
///                      // each "not checked" when it could not be: a removed signature,
///                      // or (hash and signature) a structure that is broken
///                      "digest_algorithm": string, "signature_algorithm": string },
///       "signer": Certificate | null,
///       "chain": [ { "certificate": Certificate, "revocation": Revocation } ],
///       "trusted": bool, "anchor_source": "user" | "EU trusted list" | "system TLS roots" | null,
///       "chain_problem": string | null,
///       "trusted_list": string | null,   // "CZ, service name": the granted service the chain ends at
///       "trusted_list_problem": string | null, // why a listed service does not vouch (withdrawn then)
///       "qualification": "qualified_electronic_signature" | "advanced_signature_qualified_certificate"
///                      | "qualified_electronic_seal" | "advanced_seal_qualified_certificate" | "none",
///       "qualification_text": string | null,
///       "reference_time": time, "reference_time_source": "timestamp" | "now",
///       "claimed_signing_time": time | null,   // as the signer claims, unproven
///       "timestamp": null | { "time": time, "authority": string, "valid": bool,
///                              "trusted": bool, "anchor_source": string | null,
///                              "qualified": bool,           // from a granted QTST service
///                              "trusted_list": string | null,
///                              "problem": string | null, "chain": [ ...as above ],
///                              "authority_valid_until": time | null }, // when its authority's validity that counts ends
///       "existence_proofs": [ {          // what proves when it existed: the signature first, then each
///         "subject": "signature" | "document_timestamp",   // later document time stamp relied on
///         "subject_time": time | null,   // a document time stamp subject's own time
///         "existed_before": time,
///         "proved_by": "signature_timestamp" | "document_timestamp",
///         "proved_by_time": time, "proved_by_field": string | null,
///         "text": string } ],            // one line in the report's language
///       "changes": { "level": "none"|"maintenance"|"forms"|"annotations"|"disallowed",
///                    "allowed": (same values), "permitted": bool,
///                    "docmdp_p": int | null, "locked_fields": [string],
///                    "lock_excludes": bool,
///                    "list": [string],         // one English line per change
///                    "items": [ {              // the same changes, structured, in the same order
///                      "code": string,         // e.g. "annotation_changed", "object_deleted"
///                      "level": (as "level"), // what this change alone counts as
///                      "object": int | null,   // the object number it names
///                      "role": string | null,  // what that object was: "page", "field", "catalog", ...
///                      "page": int | null (from 1), "field": string | null,
///                      "key": string | null,   // a PDF name, "/Annots"
///                      "type": string | null,  // an annotation's subtype, an object's /Type or "stream"
///                      "text": string } ] },   // one line in the report's language
///       "pades_level": "none" | "B-B" | "B-T" | "B-LT" | "B-LTA",
///       "claimed": { "name": string|null, "reason": string|null, "location": string|null }
///     } ]
///   }
///   Certificate: { "subject", "common_name", "issuer", "serial" (hex), "sha256" (hex),
///                  "not_before": time, "not_after": time, "key_usage": [string],
///                  "extended_key_usage": [string], "qc_statements": [string] }
///   Revocation: { "status": "good"|"revoked"|"unknown"|"not_checkable"|"not_needed",
///                 "source": "DSS"|"CMS"|"online"|null, "method": "OCSP"|"CRL"|null,
///                 "produced": time|null, "revoked_at": time|null,
///                 "reason": string|null, "detail": string|null }
nlohmann::json verification_json(const pdfsign::verify::DocumentResult& document, std::string_view language);

/// Several documents as one JSON document:
///   { "verdict": worst of all (an unreadable one counts INVALID),
///     "exit_code": verification_exit_code(documents),
///     "documents": [ verification_json(document), ... ] }
nlohmann::json verification_json(const std::vector<pdfsign::verify::DocumentResult>& documents,
                                 std::string_view language);

/// 0 every signature VALID; 1 a signature INVALID or a file unreadable;
/// 3 none INVALID but one UNTRUSTED or INDETERMINATE; 4 no signature at
/// all (in any of the documents, when nothing worse was found).
int verification_exit_code(const std::vector<pdfsign::verify::DocumentResult>& documents);

} // namespace quillora
