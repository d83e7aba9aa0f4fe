// The newest time stamp is the one that must stand on its own authority:
// every older one leans on it. Renewing after that authority has expired
// is too late, so the offer comes while there is still a year to act.
#include "long_term_offer.h"

#include "translations.h"
#include "verification_report.h"

namespace quillora {

using namespace pdfsign::verify;

std::optional<LongTermOffer> long_term_offer(const DocumentResult& document, std::time_t now) {
    if (!document.readable)
        return std::nullopt;
    const SignatureResult* newest = nullptr;
    for (const auto& s : document.signatures) {
        if (s.verdict == Verdict::Invalid)
            return std::nullopt;
        if (s.removed || !s.timestamp.present)
            continue;
        if (!newest || s.byte_range[2] + s.byte_range[3] > newest->byte_range[2] + newest->byte_range[3])
            newest = &s;
    }
    if (!newest || !newest->timestamp.valid || !newest->timestamp.trusted)
        return std::nullopt;
    const std::time_t until = newest->timestamp.authority_valid_until;
    if (!until || until <= now || until - now > LONG_TERM_OFFER_AHEAD)
        return std::nullopt;
    return LongTermOffer{until, newest->field_name};
}

std::string long_term_offer_text(const LongTermOffer& offer, std::string_view language) {
    const Translator tr(language == "cs" ? "cs" : "en");
    return tr.get("long_term_offer", {{"date", verification_time_text(offer.expires)}});
}

} // namespace quillora
