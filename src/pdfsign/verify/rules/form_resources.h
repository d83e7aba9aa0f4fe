// The form's default resources (/AcroForm /DR): filling a field in a font
// the form did not have yet adds that font.
#pragma once

#include "pdfsign/verify/rules/revision_pair.h"

namespace pdfsign::verify::rules {

/// Whether the resource dictionary `after` only gained names over
/// `before`: every category and every name `before` has is still there
/// with an equal value; new categories and names may be anything.
bool resources_only_gained(const RevisionPair& revs, QPDFObjectHandle before, QPDFObjectHandle after);

/// The same one level down: a resource category (/Font, ...) whose every
/// old name keeps an equal value.
bool names_only_gained(const RevisionPair& revs, QPDFObjectHandle before, QPDFObjectHandle after);

} // namespace pdfsign::verify::rules
