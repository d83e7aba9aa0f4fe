// What the verifier finds out about a document and each of its signatures.
// Plain data without OpenSSL or qpdf types, so that reports, the command
// line and the window can show it without knowing how it was found.
#pragma once

#include "pdfsign/trusted_lists/qualification.h"
#include "pdfsign/trusted_lists/trusted_list.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace pdfsign::verify {

/// The four verdicts; when several apply the worst wins, in the order
/// Invalid > Untrusted > Indeterminate > Valid (the enum's order by
/// severity, see worse()).
enum class Verdict { Valid, Indeterminate, Untrusted, Invalid };

/// The worse of two verdicts.
Verdict worse(Verdict a, Verdict b);

/// Why a signature got its verdict: one code per kind of finding. The report
/// turns each into a one-line text in the user's language.
enum class Reason {
    Ok,                      ///< nothing wrong
    // INVALID
    ByteRangeMalformed,      ///< /ByteRange missing, not [0 a b c], or outside the file
    ContentsMalformed,       ///< /Contents missing, not hex, or not one DER object and zeros
    GapNotContents,          ///< the unsigned gap is not exactly this dictionary's /Contents
    CoverageNonstandard,     ///< the range ends neither at the end of the file nor of a revision
    SignatureDictMoved,      ///< the dictionary is in an object stream or outside its revision
    CmsUnreadable,           ///< /Contents holds no CMS SignedData we can read
    SignerCertificateMissing,///< the CMS names a signer it does not carry
    DigestMismatch,          ///< the signed bytes do not hash to the signed digest
    SignatureInvalid,        ///< the signature value does not verify
    SignedAttributesInvalid, ///< content-type or signing-certificate attribute wrong
    ChangeDisallowed,        ///< a later change that no rule allows
    ChangeNotPermitted,      ///< a later change above what the certification permits
    LockedFieldChanged,      ///< a later change to a field this signature locked
    VisibleFieldAfterCertification, ///< a visible signature field added after a certification
    SignatureRemoved,        ///< present in an earlier revision, gone from the last
    Revoked,                 ///< a certificate of the chain revoked at the reference time
    NotYetValid,             ///< the signer's certificate not yet valid at the reference time
    KeyUsage,                ///< the certificate's key usage rules out signing
    ChainInvalid,            ///< the chain is broken (a bad signature, a CA that is none)
    TimestampInvalid,        ///< a time stamp that does not verify or covers other bytes
    AlgorithmsInconsistent,  ///< digestAlgorithm no hash, or the signature algorithm names another hash
    SignedAttributesNotDer,  ///< the signed attributes are not DER (unsorted SET OF and the like)
    // UNTRUSTED
    NoTrustAnchor,           ///< intact, but the chain reaches no trust anchor
    // INDETERMINATE
    RevocationUnknown,       ///< no revocation answer for a certificate that names a service
    ExpiredNoTimestamp,      ///< the certificate expired before the reference time
    TimestampUntrusted,      ///< the time stamp's authority reaches no trust anchor
    TimestampUnproven,       ///< its authority expired or was revoked since, and no later time stamp proves it was made before
    WeakAlgorithm,           ///< SHA-1 or a key too short
    FileRepaired,            ///< the file opens only with repairs
    RevisionUnreadable,      ///< the signed revision or a later one does not open
    SubFilterUnknown,        ///< a /SubFilter this verifier cannot read: format not supported
    AlgorithmUnsupported,    ///< an algorithm this verifier cannot check with
    // Notes: they leave a signature VALID
    SubFilterNonstandard,    ///< an unknown /SubFilter read as the detached CMS it holds
    NotPadesBaseline,        ///< byte-identical duplicate SignerInfos, counted as one
};

/// A stable code for JSON ("digest_mismatch").
const char* reason_code(Reason reason);
/// The verdict a reason implies.
Verdict reason_verdict(Reason reason);
const char* verdict_code(Verdict verdict); ///< "VALID", "UNTRUSTED", ...

/// What changed after a signature, least to most; pyHanko's levels.
enum class ChangeLevel {
    None,        ///< nothing
    Maintenance, ///< validation data (DSS), document time stamps, invisible signature fields
    Forms,       ///< signing, form filling
    Annotations, ///< comments and other annotations
    Disallowed,  ///< anything else
};
const char* change_level_code(ChangeLevel level); ///< "none", "maintenance", ...

enum class Coverage {
    WholeFile,   ///< the range ends at the end of the file
    Revision,    ///< the range ends at the end of an earlier revision
    Nonstandard, ///< anywhere else, or the range is unreadable
};
const char* coverage_code(Coverage coverage); ///< "whole_file", "revision", "nonstandard"

enum class SignatureKind { Approval, Certification, DocumentTimestamp };
const char* kind_code(SignatureKind kind); ///< "approval", "certification", "document_timestamp"

enum class PadesLevel { None, BB, BT, BLT, BLTA };
const char* pades_code(PadesLevel level); ///< "none", "B-B", "B-T", "B-LT", "B-LTA"

/// One certificate as shown to a user.
struct CertificateInfo {
    std::string subject;      ///< one line, RFC 2253
    std::string common_name;  ///< or the subject when it has none
    std::string issuer;
    std::string serial;       ///< upper-case hex
    std::string sha256;       ///< upper-case hex of the DER
    std::time_t not_before = 0;
    std::time_t not_after = 0;
    std::vector<std::string> key_usage;      ///< "digitalSignature", ...
    std::vector<std::string> extended_key_usage; ///< names or dotted OIDs
    std::vector<std::string> qc_statements;  ///< "QcCompliance", "QcSSCD", "QcType esign", ...
    std::string der;          ///< the certificate itself, for a user who chooses to trust it
};

enum class RevocationState {
    Good,          ///< an answer covers the reference time and says not revoked
    Revoked,       ///< revoked at or before the reference time
    Unknown,       ///< a service is named but no usable answer was had
    NotCheckable,  ///< the certificate names no service and nothing was embedded
    NotNeeded,     ///< a trust anchor: nothing to check
};
const char* revocation_code(RevocationState state); ///< "good", "revoked", ...

struct RevocationResult {
    RevocationState state = RevocationState::Unknown;
    std::string source;            ///< "DSS", "CMS", "online"; empty without an answer
    std::string method;            ///< "OCSP" or "CRL"; empty without an answer
    std::time_t produced = 0;      ///< when the answer was issued (thisUpdate)
    std::time_t revoked_at = 0;    ///< for Revoked, and for a revocation after the reference time
    std::string revocation_reason; ///< "keyCompromise", ...; empty when none given
    std::string detail;            ///< what was tried and what went wrong, English
};

struct ChainEntry {
    CertificateInfo certificate;
    RevocationResult revocation;
};

struct TimestampResult {
    bool present = false;
    std::time_t time = 0;      ///< genTime
    std::string authority;     ///< the authority's certificate name
    bool valid = false;        ///< token signature and imprint verify
    bool trusted = false;      ///< its chain reaches an anchor at its time
    std::string anchor_source; ///< as SignatureResult::anchor_source
    /// A granted qualified time-stamp service (TSA/QTST) of an EU trusted
    /// list issued it, or is it, at its time.
    bool qualified = false;
    std::string trusted_list;  ///< "CZ, service name" when it is
    std::vector<ChainEntry> chain;
    std::string problem;       ///< English; empty when valid and trusted
    /// When the first certificate of its authority's chain whose validity
    /// counts expires (an authority that is itself the anchor has none:
    /// its list's status or the user's trust decides); 0 when none counts.
    std::time_t authority_valid_until = 0;
};

/// One link of the proof that something existed at a time (proof of
/// existence, ETSI EN 319 102-1): a valid time stamp proves what it covers
/// existed at its time, and a later document time stamp proves that the
/// signatures, time stamps and validation data before it existed at its.
struct ExistenceProof {
    enum class Subject {
        Signature,         ///< the signature this result is about (for a document time stamp: itself)
        DocumentTimestamp, ///< a later document time stamp the chain of proofs passes through
    };
    enum class Source {
        OwnTimestamp,      ///< the signature's own time stamp, its authority standing now
        DocumentTimestamp, ///< a later document time stamp
    };
    Subject subject = Subject::Signature;
    std::time_t subject_time = 0;   ///< a document time stamp subject's own time
    std::time_t existed_before = 0; ///< it existed at this time
    Source proved_by = Source::OwnTimestamp;
    std::time_t proved_by_time = 0;
    std::string proved_by_field;    ///< the document time stamp's field
};
const char* proof_subject_code(ExistenceProof::Subject subject); ///< "signature", "document_timestamp"
const char* proof_source_code(ExistenceProof::Source source);    ///< "signature_timestamp", "document_timestamp"

/// What one change after a signature is: a stable code per kind of change;
/// the report words it from the code and the Change's other members.
enum class ChangeCode {
    MalformedNewField,         ///< a new form field that is no dictionary
    NewFieldNotSignature,      ///< object: a new field other than a signature field
    TimestampAdded,            ///< field: a document time stamp
    SignatureAdded,            ///< field, visible: a new signed signature field
    EmptySignatureFieldAdded,  ///< field, visible: a new empty signature field
    FieldListRemoved,          ///< the form's /Fields went
    FieldRemoved,              ///< object (role, field): a field left the form's list
    FormRemoved,               ///< the catalog's /AcroForm went
    FormSettingChanged,        ///< key: /SigFlags, /DA, /DR or /NeedAppearances
    FormEntryChanged,          ///< key: any other entry of the form
    WidgetAdded,               ///< page: a widget of no signature field
    AnnotationAdded,           ///< type (subtype), page
    WidgetRemoved,             ///< page
    AnnotationRemoved,         ///< page
    ObjectDeleted,             ///< object (role): freed or gone from the table
    EncryptionChanged,         ///< the trailer's /Encrypt
    DssAdded,                  ///< the catalog's /DSS added or re-pointed
    DssExtended,               ///< an object of the DSS rewritten
    DocumentEntryUpdated,      ///< key: /Extensions, /Version or /MarkInfo
    MetadataUpdated,           ///< the XMP metadata
    PermissionsChanged,        ///< the catalog's /Perms
    CatalogEntryChanged,       ///< key: any other catalog entry
    SignatureValueChanged,     ///< object, field: an existing signature dictionary rewritten
    SignatureFieldSigned,      ///< field: an empty signature field signed
    SignatureValueReplaced,    ///< field: a signature field's /V replaced
    FieldFilledIn,             ///< field: a form field's /V
    FieldEntryChanged,         ///< field, key: another entry of a form field
    FieldAppearanceChanged,    ///< field: one of its appearance streams
    PageEntryChanged,          ///< page, key: a page entry other than /Annots
    AnnotationChanged,         ///< object, page: an annotation rewritten
    ObjectChanged,             ///< object, type ("stream", a /Type or empty): no rule explains it
    PageContentChanged,        ///< object, page: a content stream of the page
    StructureTreeExtended,     ///< the structure tree gained elements for new annotations
    AppearanceNamesAdded,      ///< the catalog's /Names gained annotation appearances (/AP)
    MoreChanges,               ///< the list stops here ("...")
    RevisionNotCompared,       ///< error: a later revision could not be compared
    // Not listed as changes; the detail of a signature these make invalid.
    LockedFieldChanged,        ///< field: locked by this signature and changed
    VisibleFieldAfterCertification, ///< a visible signature field added after a certification
};
/// Every code, in the enum's order (for tables and tests).
const std::vector<ChangeCode>& all_change_codes();
const char* change_code(ChangeCode code); ///< "annotation_changed", ...

/// What an object named only by its number was in the signed revision,
/// when the comparison knew it anyway.
enum class ObjectRole {
    None, Catalog, Form, FieldList, Field, SignatureValue, Appearance, Page, AnnotationList,
    Metadata, ValidationData, DocumentInfo,
};
const char* object_role_code(ObjectRole role); ///< "page", "field", ... ; "" for None

/// One change after a signature. Members a code does not use stay empty.
struct Change {
    ChangeCode code = ChangeCode::ObjectChanged;
    ChangeLevel level = ChangeLevel::Disallowed;
    int object = 0;            ///< object number; 0 when none is named
    int generation = 0;
    ObjectRole role = ObjectRole::None; ///< what `object` was; page and field say which
    int page = -1;             ///< from 0; -1 when none
    std::string field;         ///< fully qualified field name
    std::string key;           ///< a PDF name with its slash, "/DA"
    std::string type;          ///< an annotation's /Subtype or an object's /Type without slash, or "stream"
    bool visible = false;      ///< for the signature fields added
    std::string error;         ///< for RevisionNotCompared, English
};

/// The change as one English line ("an annotation on page 1 was changed
/// (object 11)"); the report words the same in other languages.
std::string change_english(const Change& change);

struct ChangeReport {
    ChangeLevel level = ChangeLevel::None;
    /// The most that may change after this signature: Maintenance for a
    /// certification P=1, Forms for P=2, Annotations for P=3 and approval
    /// signatures.
    ChangeLevel allowed = ChangeLevel::Annotations;
    bool permitted = true;
    int docmdp_permissions = 0;          ///< the certification's P in force; 0: none
    std::vector<std::string> locked_fields; ///< FieldMDP: names, or "*" for all
    bool lock_excludes = false;          ///< locked_fields lists the fields left free
    std::vector<std::string> changes;    ///< one line per change found, English: change_english(items[i])
    std::vector<Change> items;           ///< the same changes, structured
};

/// The result for one signature.
struct SignatureResult {
    // Identity
    std::string field_name;
    int page = -1;                       ///< from 0; -1 when no page shows it
    std::array<double, 4> rect{};        ///< the widget's /Rect on that page
    bool visible = false;
    SignatureKind kind = SignatureKind::Approval;
    int docmdp_permissions = 0;          ///< P of this certification; 0 otherwise
    int revision = 0;                    ///< the revision it signed, from 1
    int revision_count = 0;
    std::string sub_filter;
    std::string signer_name_claimed;     ///< /Name of the dictionary
    std::string reason_claimed;          ///< /Reason
    std::string location_claimed;        ///< /Location
    std::string contact_claimed;         ///< /ContactInfo
    bool removed = false;                ///< present in an earlier revision only

    // Integrity and coverage
    std::array<std::uint64_t, 4> byte_range{};
    Coverage coverage = Coverage::Nonstandard;
    bool structure_ok = false;
    bool digest_ok = false;
    bool signature_ok = false;
    std::string digest_algorithm;        ///< "SHA-256"
    std::string signature_algorithm;     ///< "RSA", "ECDSA", ...

    // Signer and chain
    std::optional<CertificateInfo> signer;
    std::vector<ChainEntry> chain;       ///< signer first, anchor last when one was reached
    bool trusted = false;
    std::string anchor_source;           ///< "user", "EU trusted list", "system TLS roots"; empty when none
    std::string chain_problem;           ///< English; empty when the chain holds
    /// When the anchor is a granted service of an EU trusted list: its
    /// territory and name, "CZ, service name".
    std::string trusted_list;
    /// What the trusted lists and the certificate's QC statements make of
    /// the signature; None without a granted CA/QC service.
    trusted_lists::Badge badge = trusted_lists::Badge::None;
    /// English: why the loaded trusted lists do not vouch for the chain
    /// (a service withdrawn at the reference time); empty otherwise.
    std::string trusted_list_problem;

    // Time
    std::time_t reference_time = 0;
    bool reference_time_from_timestamp = false;
    std::optional<std::time_t> claimed_time; ///< /M or the CMS signing-time, as the signer claims
    TimestampResult timestamp;           ///< the signature time stamp, or a document time stamp's own token
    /// What proves when it existed, first the link about the signature
    /// itself, then each later document time stamp the proof rests on,
    /// oldest first; empty when no time stamp proves anything.
    std::vector<ExistenceProof> existence_proofs;

    ChangeReport changes;
    PadesLevel level = PadesLevel::None;

    Verdict verdict = Verdict::Invalid;
    Reason reason = Reason::Ok;          ///< the finding that decided the verdict
    std::vector<Reason> findings;        ///< every finding, worst first
    std::string detail;                  ///< English, technical: what exactly is wrong
    /// When `reason` is about a change (ChangeDisallowed, ChangeNotPermitted,
    /// LockedFieldChanged, VisibleFieldAfterCertification): the change
    /// `detail` names, for the report to word in its language.
    std::optional<Change> detail_change;
};

struct DocumentResult {
    std::string file;
    bool readable = false;
    std::string error;                   ///< why it could not be read (English)
    bool repaired = false;               ///< it opens only with repairs
    int revision_count = 0;
    std::vector<SignatureResult> signatures; ///< in the order they were made; removed ones last
    Verdict verdict = Verdict::Invalid;  ///< the worst of all; Invalid when unreadable
    /// The EU trusted lists given, each used or refused with its reason.
    std::vector<trusted_lists::ListReport> trusted_lists;
};

} // namespace pdfsign::verify
