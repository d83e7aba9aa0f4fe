// When the window offers to renew a document's long-term proof: a document
// whose newest time stamp's authority expires within a year should gain a
// new document time stamp (quillora-sign --extend --lta) while that one still
// stands, or nothing will prove when it was signed. A pure function of the
// verifier's result; no Qt.
#pragma once

#include "pdfsign/verify/result.h"

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace quillora {

/// How far ahead an authority's expiry makes the offer.
inline constexpr std::time_t LONG_TERM_OFFER_AHEAD = 365 * 24 * 3600;

struct LongTermOffer {
    std::time_t expires = 0;   ///< when the newest time stamp's authority expires
    std::string field;         ///< the signature or document time stamp that carries it
};

/// The offer for `document` at `now`: its newest time stamp (the one in the
/// latest revision, a signature's own or a document time stamp) is valid
/// and trusted, and its authority's validity ends after `now` but within
/// LONG_TERM_OFFER_AHEAD; and no signature is INVALID (those gain nothing
/// from a new time stamp). nullopt otherwise, and for an authority that has
/// expired already (a new time stamp no longer helps it).
std::optional<LongTermOffer> long_term_offer(const pdfsign::verify::DocumentResult& document, std::time_t now);

/// The offer as the window words it in `language` ("en", "cs").
std::string long_term_offer_text(const LongTermOffer& offer, std::string_view language);

} // namespace quillora
