// Fixed signing configuration: time-stamp authorities, the signature box and
// the texts a signature carries.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillora {

/// One entry of the time-stamp authority catalogue: display name and
/// endpoint; no endpoint means "no time stamp".
struct TsaServer {
    std::string name;
    std::optional<std::string> url;
};

/// The catalogue in the order the main window lists it.
extern const std::vector<TsaServer> TSA_SERVERS;
/// The preselected choice.
extern const std::string DEFAULT_TSA;
/// The choice that means "no time stamp"; shown under this name in every language.
extern const std::string NO_TSA;

/// Endpoint of a display name; std::nullopt for "Bez TSA" and for names the
/// catalogue does not hold.
std::optional<std::string> tsa_endpoint(std::string_view display_name);

/// Size of the visible signature box, PDF points.
inline constexpr double SIGNATURE_WIDTH = 200.0;
inline constexpr double SIGNATURE_HEIGHT = 60.0;

/// Where the visible signature goes: page index from 0, and the box's
/// lower-left corner and size in PDF points, origin at the lower-left corner
/// of the page as displayed. With `page_from_end` the page is counted from
/// the last one instead (0: the last page), so one position fits documents of
/// any length.
struct SignaturePosition {
    int page = 0;
    double x = 0.0;
    double y = 0.0;
    double width = SIGNATURE_WIDTH;
    double height = SIGNATURE_HEIGHT;
    /// Fully qualified name of an existing empty signature field to sign
    /// into instead ("parent.child"); the box above is then not used. Empty:
    /// a new field with the box.
    std::string field_name = {};
    bool page_from_end = false;
};

/// Texts a signature carries in one language.
struct SignatureTexts {
    std::string reason;
    /// Printf-style named placeholders %(signer)s and %(ts)s; "\n" separates
    /// the two lines of the stamp.
    std::string stamp_template;
};

/// What the signer says of a signature, each optional (empty: not said):
/// why, where, and how to reach them. UTF-8.
struct SignatureClaims {
    std::string reason;
    std::string location;
    std::string contact;
    bool empty() const { return reason.empty() && location.empty() && contact.empty(); }
};

/// The longest reason, location or contact taken, in characters (code
/// points): a line or two on a stamp, not a letter.
inline constexpr std::size_t MAX_CLAIM_CHARACTERS = 200;

/// `text` as a claim is kept: control characters (a pasted line break or
/// tab) become spaces, and leading and trailing spaces go.
std::string clean_claim(std::string_view text);
/// Whether `text` (UTF-8) has more than MAX_CLAIM_CHARACTERS characters.
bool claim_too_long(std::string_view text);

/// The stamp's lines under the name and date for the reason and the location
/// given ("Reason: ..." / "Důvod: ...", "Location: ..." / "Místo: ..."),
/// none for what is empty. The contact is not shown on the stamp.
std::vector<std::string> stamp_claim_lines(std::string_view language, const SignatureClaims& claims);

/// Language code -> texts; holds "en" and "cs".
extern const std::vector<std::pair<std::string, SignatureTexts>> SIGNATURE_TEXTS;

/// `code` when SIGNATURE_TEXTS holds it, otherwise "en".
std::string resolve_signature_language(std::string_view code);
/// The default /Reason of a language (English for unknown codes).
const std::string& signature_reason(std::string_view language);
/// The stamp template of a language (English for unknown codes).
const std::string& stamp_template(std::string_view language);

} // namespace quillora
