// What changed between a signed revision and a later one, judged by rules
// that reject by default: every object written later must be explained by
// a rule, or the change is disallowed.
#pragma once

#include "pdfsign/verify/page_list.h"
#include "pdfsign/verify/result.h"
#include "pdfsign/verify/revisions.h"

#include <set>
#include <string>
#include <vector>

namespace pdfsign::verify {

struct RevisionDiff {
    ChangeLevel level = ChangeLevel::None;
    std::vector<Change> changes;           ///< at most 50, then MoreChanges
    std::set<std::string> fields_changed;  ///< fully qualified names whose value or look changed
    /// A visible signature field added that no rule vouches for: empty, or
    /// drawn with objects of the signed revision or over its annotations.
    bool visible_signature_field_added = false;
    /// Names of visible signature fields added signed in their own revision,
    /// with appearances of their own over no earlier annotation (what a
    /// certification with P=2 or P=3 permits).
    std::vector<std::string> signed_fields_added;
};

/// Compares `signed_rev`, whose pages are `signed_pages`, with `later` (a
/// later revision of the same file).
/// Only objects whose cross-reference entry differs are read; an entry
/// moved to another definition with other content (an update that only
/// re-points the table) is a change like any other.
///
/// Each kind of change a producer legitimately makes is a rule of its own
/// (verify/rules/): objects written again with equal values, page entries
/// for tagged widgets, the structure tree, the form's resources, a choice
/// field's selection, comment appearances in /Names, annotations removed,
/// signature fields through /Kids, validation data extended in place.
///
/// Levels: Maintenance for validation data (/DSS), XMP metadata, document
/// time stamps and invisible new signature fields; Forms for signing a
/// field, a new visible signature field and a form field's value or
/// appearance; Annotations for annotations (other than widgets) added,
/// changed or removed; Disallowed for anything else: page contents and
/// resources, a changed signature value, a removed or non-signature new
/// field, a freed object, a new /Perms, a changed object stream.
RevisionDiff compare_revisions(OpenedRevision& signed_rev, const PageList& signed_pages, OpenedRevision& later);

} // namespace pdfsign::verify
