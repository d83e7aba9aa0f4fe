#include "pdfsign/verify/result.h"

#include <algorithm>

namespace pdfsign::verify {

Verdict worse(Verdict a, Verdict b) { return std::max(a, b); }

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
    case Reason::WeakAlgorithm: return "weak_algorithm";
    case Reason::FileRepaired: return "file_repaired";
    case Reason::RevisionUnreadable: return "revision_unreadable";
    }
    return "unknown";
}

Verdict reason_verdict(Reason r) {
    switch (r) {
    case Reason::Ok: return Verdict::Valid;
    case Reason::NoTrustAnchor: return Verdict::Untrusted;
    case Reason::RevocationUnknown:
    case Reason::ExpiredNoTimestamp:
    case Reason::TimestampUntrusted:
    case Reason::WeakAlgorithm:
    case Reason::FileRepaired:
    case Reason::RevisionUnreadable: return Verdict::Indeterminate;
    default: return Verdict::Invalid;
    }
}

const char* verdict_code(Verdict v) {
    switch (v) {
    case Verdict::Valid: return "VALID";
    case Verdict::Indeterminate: return "INDETERMINATE";
    case Verdict::Untrusted: return "UNTRUSTED";
    case Verdict::Invalid: return "INVALID";
    }
    return "INVALID";
}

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

const char* coverage_code(Coverage c) {
    switch (c) {
    case Coverage::WholeFile: return "whole_file";
    case Coverage::Revision: return "revision";
    case Coverage::Nonstandard: return "nonstandard";
    }
    return "nonstandard";
}

const char* kind_code(SignatureKind k) {
    switch (k) {
    case SignatureKind::Approval: return "approval";
    case SignatureKind::Certification: return "certification";
    case SignatureKind::DocumentTimestamp: return "document_timestamp";
    }
    return "approval";
}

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
