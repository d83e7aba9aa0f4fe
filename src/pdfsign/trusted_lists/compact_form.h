// The verified lists as a few bytes for a cache on disk: what the verifier
// needs (services with identities, history and qualifiers; the report of
// each list) without the XML, so that a program can start from the last
// verified lists without parsing and checking megabytes of XML again.
//
// Only a set that load_trusted_lists() verified may be written; reading it
// back trusts it as verified, so the cache belongs in the user's own
// settings folder, written atomically.
#pragma once

#include "pdfsign/trusted_lists/trusted_list.h"

#include <string>
#include <string_view>

namespace pdfsign::trusted_lists {

/// A versioned binary form of `set`.
std::string serialise(const TrustedListSet& set);

/// Reads serialise()'s form back. Throws Error for anything else: another
/// version, truncated or damaged bytes.
TrustedListSet deserialise(std::string_view bytes);

} // namespace pdfsign::trusted_lists
