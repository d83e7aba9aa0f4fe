// Value equality across revisions: a producer that writes an object again
// with new numbers for parts whose content did not change has changed
// nothing a reader can see.
#pragma once

#include "pdfsign/verify/rules/revision_pair.h"

namespace pdfsign::verify::rules {

/// Whether `before` (of the signed revision) and `after` (of the later
/// one) have the same resolved value. References are equal when they name
/// the same object and its definition did not change, or when what they
/// name is equal by value; streams when their dictionaries and raw bytes
/// are. Past a depth of 64 values count as different; a pair met again
/// while it is being compared counts as equal (it differs only if some
/// other part does).
bool same_value(const RevisionPair& revs, QPDFObjectHandle before, QPDFObjectHandle after);

} // namespace pdfsign::verify::rules
