// The short line that tells a user why something failed -- a signing run, or
// a document that cannot be opened -- in the UI language, from the kind of
// the error rather than from its wording.
#pragma once

#include "pdfsign/error.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace quillora {

/// One sentence in `language` (English for a language without texts) that
/// says what went wrong, for a line of its own under a box's general text.
/// ErrorKind::Other gives `message` itself: the full account is then the
/// best there is. Messages of this program never hold passwords or key
/// material, so nothing needs hiding.
std::string failure_reason(pdfsign::ErrorKind kind, std::string_view message,
                           std::string_view language);

/// The text of the box after a failed signing run: the general line, then
/// failure_reason() on a line of its own. Without a message and with kind
/// Other, the general text with its checklist instead.
std::string signing_failure_text(pdfsign::ErrorKind kind, std::string_view message,
                                 std::string_view language);

/// How many bytes at the start of a file may come before the "%PDF-" header;
/// readers accept that much junk, so a file is taken for a PDF if the header
/// lies within them.
inline constexpr std::size_t PDF_HEADER_SEARCH_BYTES = 1024;

/// The kind of a file a PDF reader could not open, judged from its start:
/// FileUnreadable when it cannot be read at all, NotPdf when no "%PDF-" lies
/// within the first PDF_HEADER_SEARCH_BYTES bytes, Damaged otherwise.
pdfsign::ErrorKind unopenable_pdf_kind(const std::filesystem::path& path);

} // namespace quillora
