// When the window offers a new document time stamp: decided from the
// verifier's result alone.
#include "long_term_offer.h"
#include "verification_report.h"

#include <gtest/gtest.h>

namespace v = pdfsign::verify;

namespace {

constexpr std::time_t DAY = 24 * 3600;
// NOW is a fixed epoch second, so every case is decided the same way whatever the real clock says.
constexpr std::time_t NOW = 1800000000;

// Builds a Valid signature with a present, valid and trusted stamp whose byte range ends at end:
// 20 + (end − 20) = end, so 1000 gives a range ending at byte 1000; the cases give a later
// signature a larger end.
v::SignatureResult stamped(const std::string& field, std::uint64_t end, std::time_t authority_until,
                           v::Verdict verdict = v::Verdict::Valid) {
    v::SignatureResult s;
    s.field_name = field;
    s.byte_range = {0, 10, 20, end - 20};
    s.verdict = verdict;
    s.timestamp.present = true;
    s.timestamp.valid = true;
    s.timestamp.trusted = true;
    s.timestamp.authority_valid_until = authority_until;
    return s;
}

TEST(LongTermOffer, OfferedWithinAYearOfTheNewestAuthoritysExpiry) {
    struct Case {
        std::string name;
        std::vector<v::SignatureResult> signatures;
        std::optional<std::string> offered_for;
    };
    // untrusted starts from a stamp that would be offered and only drops trust; unstamped has no
    // stamp at all.
    v::SignatureResult untrusted = stamped("Sig1", 1000, NOW + 100 * DAY);
    untrusted.timestamp.trusted = false;
    v::SignatureResult unstamped = stamped("Sig2", 2000, 0);
    unstamped.timestamp.present = false;
    // A stamp expiring in 100 days is offered, one in 730 days is not, nor one already past or one
    // with expiry 0; with several stamped signatures the one with the larger end decides, and an
    // untrusted stamp or an Invalid verdict gives no offer.
    const std::vector<Case> table = {
        {"expires in a hundred days", {stamped("Sig1", 1000, NOW + 100 * DAY)}, "Sig1"},
        {"expires in two years", {stamped("Sig1", 1000, NOW + 730 * DAY)}, std::nullopt},
        {"expired already: too late", {stamped("Sig1", 1000, NOW - DAY)}, std::nullopt},
        {"an authority that is an anchor has no expiry", {stamped("Sig1", 1000, 0)}, std::nullopt},
        {"the newest decides, not the first to expire",
         {stamped("Sig1", 1000, NOW + 10 * DAY), stamped("Archive", 2000, NOW + 3000 * DAY)}, std::nullopt},
        {"a newest stamp soon expiring", {stamped("Sig1", 1000, NOW + 3000 * DAY), stamped("Archive", 2000, NOW + 200 * DAY)},
         "Archive"},
        {"a later signature without a stamp does not count", {stamped("Sig1", 1000, NOW + 100 * DAY), unstamped}, "Sig1"},
        {"an untrusted stamp", {untrusted}, std::nullopt},
        {"an INVALID signature", {stamped("Sig1", 1000, NOW + 100 * DAY, v::Verdict::Invalid)}, std::nullopt},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        v::DocumentResult d;
        d.readable = true;
        d.signatures = c.signatures;
        const auto offer = quillora::long_term_offer(d, NOW);
        // Asserting first keeps *c.offered_for from being read when an offer appears that the case
        // does not expect.
        ASSERT_EQ(offer.has_value(), c.offered_for.has_value());
        if (offer) {
            EXPECT_EQ(offer->field, *c.offered_for);
        }
    }

    const quillora::LongTermOffer offer{NOW + 100 * DAY, "Sig1"};
    // Both texts must carry the same date string that verification_time_text produces for the
    // expiry, plus the command line that extends the document.
    const std::string date = quillora::verification_time_text(offer.expires);
    const std::string en = quillora::long_term_offer_text(offer, "en");
    EXPECT_NE(en.find("expires on " + date), std::string::npos) << en;
    EXPECT_NE(en.find("quillora-sign --extend --lta"), std::string::npos) << en;
    const std::string cs = quillora::long_term_offer_text(offer, "cs");
    EXPECT_NE(cs.find("končí " + date), std::string::npos) << cs;
    EXPECT_NE(cs.find("quillora-sign --extend --lta"), std::string::npos) << cs;
}

} // namespace
