/*
 * Turns the verifier's result enums into the lower-case codes used in JSON and into English lines,
 * and maps each Reason to the Verdict it implies. Most converters are a switch that returns a
 * literal, with a fallback after the switch for a value outside the enum. Change codes come from
 * one table, change_codes, which both all_change_codes() and change_code() read, so a new
 * ChangeCode needs a row there. change_english() builds its sentence from a Change's members and
 * uses role_suffix() for the codes that name an object.
 */
#include "pdfsign/verify/result.h"

#include <algorithm>

namespace pdfsign::verify {

// std::max on an enum class compares the underlying values, so the result depends on the
// declaration order Valid, Indeterminate, Untrusted, Invalid. For example, worse(Untrusted,
// Indeterminate) gives Untrusted. Reordering the enum would change every combined verdict.
Verdict worse(Verdict a, Verdict b) { return std::max(a, b); }

// "unknown" after the switch is reached only for a value that names no enumerator, such as one
// cast from an integer. ExpiredNoTimestamp is written as "expired", not after its enumerator name.
const char* reason_code(Reason r) {
    switch (r) {
    case Reason::Ok: return "ok";
    case Reason::ByteRangeMalformed: return "byte_range_malformed";
    case Reason::ContentsMalformed: return "contents_malformed";
    case Reason::GapNotContents: return "gap_not_contents";
    case Reason::CoverageNonstandard: return "coverage_nonstandard";
    case Reason::SignatureDictMoved: return "signature_dictionary_moved";
    case Reason::SubFilterUnknown: return "subfilter_unknown";
    case Reason::CmsUnreadable: return "cms_unreadable";
    case Reason::SignerCertificateMissing: return "signer_certificate_missing";
    case Reason::DigestMismatch: return "digest_mismatch";
    case Reason::SignatureInvalid: return "signature_invalid";
    case Reason::SignedAttributesInvalid: return "signed_attributes_invalid";
    case Reason::ChangeDisallowed: return "change_disallowed";
    case Reason::ChangeNotPermitted: return "change_not_permitted";
    case Reason::LockedFieldChanged: return "locked_field_changed";
    case Reason::VisibleFieldAfterCertification: return "visible_field_after_certification";
    case Reason::SignatureRemoved: return "signature_removed";
    case Reason::Revoked: return "revoked";
    case Reason::NotYetValid: return "not_yet_valid";
    case Reason::KeyUsage: return "key_usage";
    case Reason::ChainInvalid: return "chain_invalid";
    case Reason::TimestampInvalid: return "timestamp_invalid";
    case Reason::NoTrustAnchor: return "no_trust_anchor";
    case Reason::RevocationUnknown: return "revocation_unknown";
    case Reason::ExpiredNoTimestamp: return "expired";
    case Reason::TimestampUntrusted: return "timestamp_untrusted";
    case Reason::TimestampUnproven: return "timestamp_unproven";
    case Reason::WeakAlgorithm: return "weak_algorithm";
    case Reason::FileRepaired: return "file_repaired";
    case Reason::RevisionUnreadable: return "revision_unreadable";
    case Reason::AlgorithmsInconsistent: return "algorithms_inconsistent";
    case Reason::SignedAttributesNotDer: return "signed_attributes_not_der";
    case Reason::AlgorithmUnsupported: return "algorithm_unsupported";
    case Reason::SubFilterNonstandard: return "subfilter_nonstandard";
    case Reason::NotPadesBaseline: return "not_pades_baseline";
    }
    return "unknown";
}

// Valid, Untrusted and Indeterminate are listed explicitly, and every other reason, including any
// new enumerator left out here, falls to Invalid through the default. The two notes,
// SubFilterNonstandard and NotPadesBaseline, map to Valid just like Ok. For example, FileRepaired
// gives Indeterminate and DigestMismatch gives Invalid.
Verdict reason_verdict(Reason r) {
    switch (r) {
    case Reason::Ok:
    case Reason::SubFilterNonstandard:
    case Reason::NotPadesBaseline: return Verdict::Valid;
    case Reason::NoTrustAnchor: return Verdict::Untrusted;
    case Reason::RevocationUnknown:
    case Reason::ExpiredNoTimestamp:
    case Reason::TimestampUntrusted:
    case Reason::TimestampUnproven:
    case Reason::WeakAlgorithm:
    case Reason::FileRepaired:
    case Reason::RevisionUnreadable:
    case Reason::SubFilterUnknown:
    case Reason::AlgorithmUnsupported: return Verdict::Indeterminate;
    default: return Verdict::Invalid;
    }
}

// An out-of-range value prints as "INVALID", the worst verdict.
const char* verdict_code(Verdict v) {
    switch (v) {
    case Verdict::Valid: return "VALID";
    case Verdict::Indeterminate: return "INDETERMINATE";
    case Verdict::Untrusted: return "UNTRUSTED";
    case Verdict::Invalid: return "INVALID";
    }
    return "INVALID";
}

// An out-of-range level prints as "disallowed", the highest level.
const char* change_level_code(ChangeLevel l) {
    switch (l) {
    case ChangeLevel::None: return "none";
    case ChangeLevel::Maintenance: return "maintenance";
    case ChangeLevel::Forms: return "forms";
    case ChangeLevel::Annotations: return "annotations";
    case ChangeLevel::Disallowed: return "disallowed";
    }
    return "disallowed";
}

// An out-of-range value prints as "nonstandard".
const char* coverage_code(Coverage c) {
    switch (c) {
    case Coverage::WholeFile: return "whole_file";
    case Coverage::Revision: return "revision";
    case Coverage::Nonstandard: return "nonstandard";
    }
    return "nonstandard";
}

// An out-of-range value prints as "approval".
const char* kind_code(SignatureKind k) {
    switch (k) {
    case SignatureKind::Approval: return "approval";
    case SignatureKind::Certification: return "certification";
    case SignatureKind::DocumentTimestamp: return "document_timestamp";
    }
    return "approval";
}

// The codes use hyphens ("B-LTA"), unlike the enumerator names.
const char* pades_code(PadesLevel l) {
    switch (l) {
    case PadesLevel::None: return "none";
    case PadesLevel::BB: return "B-B";
    case PadesLevel::BT: return "B-T";
    case PadesLevel::BLT: return "B-LT";
    case PadesLevel::BLTA: return "B-LTA";
    }
    return "none";
}

// There is no fallback: any value other than Signature gives "document_timestamp".
const char* proof_subject_code(ExistenceProof::Subject s) {
    return s == ExistenceProof::Subject::Signature ? "signature" : "document_timestamp";
}

// OwnTimestamp is written as "signature_timestamp", and any other value as "document_timestamp".
const char* proof_source_code(ExistenceProof::Source s) {
    return s == ExistenceProof::Source::OwnTimestamp ? "signature_timestamp" : "document_timestamp";
}

// An out-of-range state prints as "unknown".
const char* revocation_code(RevocationState s) {
    switch (s) {
    case RevocationState::Good: return "good";
    case RevocationState::Revoked: return "revoked";
    case RevocationState::Unknown: return "unknown";
    case RevocationState::NotCheckable: return "not_checkable";
    case RevocationState::NotNeeded: return "not_needed";
    }
    return "unknown";
}

} // namespace pdfsign::verify

namespace pdfsign::verify {

namespace {

// One row of change_codes, pairing a code with the name written to JSON.
struct CodeName {
    ChangeCode code;
    const char* name;
};

// One row per code, in the enum's order.
constexpr CodeName change_codes[] = {
    {ChangeCode::MalformedNewField, "malformed_new_field"},
    {ChangeCode::NewFieldNotSignature, "new_field_not_signature"},
    {ChangeCode::TimestampAdded, "timestamp_added"},
    {ChangeCode::SignatureAdded, "signature_added"},
    {ChangeCode::EmptySignatureFieldAdded, "empty_signature_field_added"},
    {ChangeCode::FieldListRemoved, "field_list_removed"},
    {ChangeCode::FieldRemoved, "field_removed"},
    {ChangeCode::FormRemoved, "form_removed"},
    {ChangeCode::FormSettingChanged, "form_setting_changed"},
    {ChangeCode::FormEntryChanged, "form_entry_changed"},
    {ChangeCode::WidgetAdded, "widget_added"},
    {ChangeCode::AnnotationAdded, "annotation_added"},
    {ChangeCode::WidgetRemoved, "widget_removed"},
    {ChangeCode::AnnotationRemoved, "annotation_removed"},
    {ChangeCode::ObjectDeleted, "object_deleted"},
    {ChangeCode::EncryptionChanged, "encryption_changed"},
    {ChangeCode::DssAdded, "dss_added"},
    {ChangeCode::DssExtended, "dss_extended"},
    {ChangeCode::DocumentEntryUpdated, "document_entry_updated"},
    {ChangeCode::MetadataUpdated, "metadata_updated"},
    {ChangeCode::PermissionsChanged, "permissions_changed"},
    {ChangeCode::CatalogEntryChanged, "catalog_entry_changed"},
    {ChangeCode::SignatureValueChanged, "signature_value_changed"},
    {ChangeCode::SignatureFieldSigned, "signature_field_signed"},
    {ChangeCode::SignatureValueReplaced, "signature_value_replaced"},
    {ChangeCode::FieldFilledIn, "field_filled_in"},
    {ChangeCode::FieldEntryChanged, "field_entry_changed"},
    {ChangeCode::FieldAppearanceChanged, "field_appearance_changed"},
    {ChangeCode::PageEntryChanged, "page_entry_changed"},
    {ChangeCode::AnnotationChanged, "annotation_changed"},
    {ChangeCode::ObjectChanged, "object_changed"},
    {ChangeCode::PageContentChanged, "page_content_changed"},
    {ChangeCode::StructureTreeExtended, "structure_tree_extended"},
    {ChangeCode::AppearanceNamesAdded, "appearance_names_added"},
    {ChangeCode::MoreChanges, "more_changes"},
    {ChangeCode::RevisionNotCompared, "revision_not_compared"},
    {ChangeCode::LockedFieldChanged, "locked_field_changed"},
    {ChangeCode::VisibleFieldAfterCertification, "visible_field_after_certification"},
};

// Wraps s in double quotes as it stands, with no escaping. An empty s gives "\"\"".
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Change::page counts from 0, so page 0 prints as "1". The "none" value -1 would print as "0".
std::string page_no(int page) { return std::to_string(page + 1); }

// " (page 2)": what the object was, when known.
std::string role_suffix(const Change& c) {
    // Every non-empty suffix starts with a space so that it can follow "object N" directly. The
    // Field, SignatureValue and Appearance roles read c.field, while Page and AnnotationList read
    // c.page. For example, role Page with page 1 gives " (page 2)".
    switch (c.role) {
    case ObjectRole::None: return "";
    case ObjectRole::Catalog: return " (the catalog)";
    case ObjectRole::Form: return " (the form)";
    case ObjectRole::FieldList: return " (the form's field list)";
    case ObjectRole::Field: return " (field " + quoted(c.field) + ")";
    case ObjectRole::SignatureValue: return " (the signature value of field " + quoted(c.field) + ")";
    case ObjectRole::Appearance: return " (an appearance of field " + quoted(c.field) + ")";
    case ObjectRole::Page: return " (page " + page_no(c.page) + ")";
    case ObjectRole::AnnotationList: return " (the annotation list of page " + page_no(c.page) + ")";
    case ObjectRole::Metadata: return " (the document metadata)";
    case ObjectRole::ValidationData: return " (validation data)";
    case ObjectRole::DocumentInfo: return " (the document information)";
    }
    return "";
}

} // namespace

// Built once on the first call, as a function-local static, copying the codes in the table's row
// order. The enum order the header promises holds only while the rows follow the enum.
const std::vector<ChangeCode>& all_change_codes() {
    static const std::vector<ChangeCode> codes = [] {
        std::vector<ChangeCode> v;
        for (const auto& c : change_codes)
            v.push_back(c.code);
        return v;
    }();
    return codes;
}

// Linear search over the table's rows. A code without a row falls back to "object_changed", the
// same name ObjectChanged has, so in JSON it cannot be told apart from a real ObjectChanged.
const char* change_code(ChangeCode code) {
    for (const auto& c : change_codes)
        if (c.code == code)
            return c.name;
    return "object_changed";
}

// None and any out-of-range role give the empty string, which callers can take as "no role".
const char* object_role_code(ObjectRole role) {
    switch (role) {
    case ObjectRole::None: return "";
    case ObjectRole::Catalog: return "catalog";
    case ObjectRole::Form: return "form";
    case ObjectRole::FieldList: return "field_list";
    case ObjectRole::Field: return "field";
    case ObjectRole::SignatureValue: return "signature_value";
    case ObjectRole::Appearance: return "appearance";
    case ObjectRole::Page: return "page";
    case ObjectRole::AnnotationList: return "annotation_list";
    case ObjectRole::Metadata: return "metadata";
    case ObjectRole::ValidationData: return "validation_data";
    case ObjectRole::DocumentInfo: return "document_info";
    }
    return "";
}

// The object, quoted field and visibility strings are built for every code, though each case uses
// only some of them. Only the object number appears; the generation is never printed. For example,
// AnnotationChanged with page 0 and object 11 gives "an annotation on page 1 was changed (object
// 11)".
std::string change_english(const Change& c) {
    const std::string object = "object " + std::to_string(c.object);
    const std::string field = quoted(c.field);
    // Used only by SignatureAdded and EmptySignatureFieldAdded.
    const std::string visibility = c.visible ? " (visible)" : " (invisible)";
    switch (c.code) {
    case ChangeCode::MalformedNewField: return "a malformed new form field";
    case ChangeCode::NewFieldNotSignature: return "a new form field that is not a signature field (" + object + ")";
    case ChangeCode::TimestampAdded: return "document time stamp " + field + " added";
    case ChangeCode::SignatureAdded: return "signature " + field + " added" + visibility;
    case ChangeCode::EmptySignatureFieldAdded: return "empty signature field " + field + " added" + visibility;
    case ChangeCode::FieldListRemoved: return "the form's field list was removed";
    case ChangeCode::FieldRemoved: return "form field " + object + role_suffix(c) + " removed from the form";
    case ChangeCode::FormRemoved: return "the form was removed";
    case ChangeCode::FormSettingChanged: return "form setting " + c.key + " changed";
    case ChangeCode::FormEntryChanged: return "form entry " + c.key + " changed";
    case ChangeCode::WidgetAdded: return "a widget that is no signature field added on page " + page_no(c.page);
    // c.type is used without a slash or quotes. For example, type "Link" on page 2 gives "Link
    // annotation added on page 3".
    case ChangeCode::AnnotationAdded: return c.type + " annotation added on page " + page_no(c.page);
    case ChangeCode::WidgetRemoved: return "a form widget removed from page " + page_no(c.page);
    case ChangeCode::AnnotationRemoved: return "an annotation removed from page " + page_no(c.page);
    case ChangeCode::ObjectDeleted: return object + role_suffix(c) + " was deleted";
    case ChangeCode::EncryptionChanged: return "the encryption was changed";
    case ChangeCode::DssAdded: return "validation data (DSS) added or extended";
    case ChangeCode::DssExtended: return "validation data (DSS) extended";
    case ChangeCode::DocumentEntryUpdated: return "document entry " + c.key + " updated";
    case ChangeCode::MetadataUpdated: return "document metadata updated";
    case ChangeCode::PermissionsChanged: return "document permissions (/Perms) changed";
    case ChangeCode::CatalogEntryChanged: return "document catalog entry " + c.key + " changed";
    case ChangeCode::SignatureValueChanged: return "the signature value of field " + field + " was changed (" + object + ")";
    case ChangeCode::SignatureFieldSigned: return "signature field " + field + " signed";
    case ChangeCode::SignatureValueReplaced: return "the value of signature field " + field + " was replaced";
    case ChangeCode::FieldFilledIn: return "form field " + field + " filled in";
    case ChangeCode::FieldEntryChanged: return "form field " + field + " entry " + c.key + " changed";
    case ChangeCode::FieldAppearanceChanged: return "the appearance of form field " + field + " changed";
    case ChangeCode::PageEntryChanged: return "page " + page_no(c.page) + " entry " + c.key + " changed";
    case ChangeCode::AnnotationChanged: return "an annotation on page " + page_no(c.page) + " was changed (" + object + ")";
    case ChangeCode::ObjectChanged:
        // An empty type adds nothing, "stream" becomes " (a stream)", and any other type is put in
        // parentheses. For example, object 7 with type "Page" gives "object 7 (Page) was changed".
        return object + (c.type.empty() ? "" : c.type == "stream" ? " (a stream)" : " (" + c.type + ")") + " was changed";
    case ChangeCode::PageContentChanged: return "the contents of page " + page_no(c.page) + " were changed (" + object + ")";
    case ChangeCode::StructureTreeExtended: return "the structure tree gained elements for new annotations";
    case ChangeCode::AppearanceNamesAdded: return "annotation appearances added to the document's names";
    case ChangeCode::MoreChanges: return "...";
    // c.error is appended unchanged after the colon.
    case ChangeCode::RevisionNotCompared: return "a later revision could not be compared: " + c.error;
    case ChangeCode::LockedFieldChanged: return "field " + field + " was locked by this signature and changed";
    case ChangeCode::VisibleFieldAfterCertification: return "a visible signature field was added after the certification";
    }
    // Reached only for a code outside the enum; it words it as a plain object change.
    return object + " was changed";
}

} // namespace pdfsign::verify
