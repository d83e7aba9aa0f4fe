// The catalog's /Names gaining an /AP tree: where some producers keep the
// appearances of comments they add. Nothing else in /Names may change
// (/JavaScript runs on opening, /EmbeddedFiles and /Dests alter what the
// reader is shown or led to).
#pragma once

#include "pdfsign/verify/rules/revision_pair.h"

#include <set>

namespace pdfsign::verify::rules {

/// The objects of the name dictionary `names` of the signed revision that
/// this rule judges: the dictionary itself and its /AP tree's nodes.
std::set<QPDFObjGen> name_dictionary_objects(QPDFObjectHandle names);

/// Whether the name dictionary went from `before` (null when absent) to
/// `after` only by gaining /AP entries, each a Form XObject new in the
/// later revision; every other tree stays equal by value.
bool names_gained_only_appearances(const RevisionPair& revs, QPDFObjectHandle before, QPDFObjectHandle after);

} // namespace pdfsign::verify::rules
