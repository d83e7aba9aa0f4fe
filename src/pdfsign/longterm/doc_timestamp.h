// Document time-stamps (ISO 32000-2 12.8.5, PAdES B-LTA): an RFC 3161
// token over the whole file as it stands, in a signature field of its own.
#pragma once

#include "pdfsign/longterm/tsa.h"

#include <chrono>
#include <string>

namespace pdfsign {

class TempOutput;

/// Appends to `out` (a complete PDF) one update with an invisible signature
/// field on the first page whose value is /Type /DocTimeStamp, /SubFilter
/// /ETSI.RFC3161, its /ByteRange spanning the whole file but the token, and
/// the authority's token in /Contents. Nothing else changes, so a
/// certification stays in force. The update is checked once written (it
/// parses; the byte range ends at the end of the file; the token's imprint
/// is the SHA-256 of those bytes). Returns the raw /Contents bytes, padding
/// included. Throws Error.
std::string append_document_timestamp(TempOutput& out, const std::string& tsa_url, const TsaAccount& account,
                                      std::chrono::seconds timeout);

} // namespace pdfsign
