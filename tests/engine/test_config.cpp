// The fixed signing configuration: time-stamp authorities, the signature box
// and the signature texts.

#include "config.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace quillora;

TEST(Config, TsaServersInDisplayOrder) {
    std::vector<std::string> names;
    for (const auto& server : TSA_SERVERS)
        names.push_back(server.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Digicert", "Sectigo", "FreeTSA", "Bez TSA"}));
}

TEST(Config, TsaEndpointsHaveTheirSchemeAndPath) {
    struct Expected {
        std::string name, prefix, path;
    };
    for (const auto& [name, prefix, path] : std::vector<Expected>{
             {"Digicert", "http://", ""},
             {"Sectigo", "http://", ""},
             {"FreeTSA", "https://", "/tsr"},
         }) {
        SCOPED_TRACE(name);
        const auto url = tsa_endpoint(name);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->rfind(prefix, 0), 0u) << *url;
        const std::string rest = url->substr(prefix.size());
        const auto slash = rest.find('/');
        const std::string host = rest.substr(0, slash);
        const std::string url_path = slash == std::string::npos ? "" : rest.substr(slash);
        EXPECT_FALSE(host.empty());
        EXPECT_NE(host.find('.'), std::string::npos) << host;
        // "Root path" may be written with or without the slash.
        EXPECT_TRUE(url_path == path || (path.empty() && url_path == "/")) << *url;
    }
    EXPECT_NE(tsa_endpoint("Digicert"), tsa_endpoint("Sectigo"));
}

TEST(Config, TsaEndpointLookupMatchesTheTable) {
    for (const auto& server : TSA_SERVERS)
        EXPECT_EQ(tsa_endpoint(server.name), server.url) << server.name;
}

TEST(Config, NoTsaChoiceHasNoEndpoint) {
    EXPECT_EQ(NO_TSA, "Bez TSA");
    EXPECT_EQ(tsa_endpoint("Bez TSA"), std::nullopt);
    EXPECT_EQ(tsa_endpoint(NO_TSA), std::nullopt);
    EXPECT_EQ(TSA_SERVERS.back().name, NO_TSA);
    EXPECT_FALSE(TSA_SERVERS.back().url.has_value());
}

TEST(Config, UnknownTsaNamesHaveNoEndpoint) {
    for (const char* name : {"", "digicert", "DIGICERT", "Unknown", "Bez tsa", "FreeTSA "})
        EXPECT_EQ(tsa_endpoint(name), std::nullopt) << '"' << name << '"';
}

TEST(Config, DefaultTsaIsDigicertAndListed) {
    EXPECT_EQ(DEFAULT_TSA, "Digicert");
    EXPECT_TRUE(tsa_endpoint(DEFAULT_TSA).has_value());
}

TEST(Config, SignatureBoxSize) {
    EXPECT_EQ(SIGNATURE_WIDTH, 200.0);
    EXPECT_EQ(SIGNATURE_HEIGHT, 60.0);
}

TEST(Config, PositionWithOnlyPageAndCornerIs200By60) {
    SignaturePosition position{2, 72.5, 100.0};
    EXPECT_EQ(position.page, 2);
    EXPECT_EQ(position.x, 72.5);
    EXPECT_EQ(position.y, 100.0);
    EXPECT_EQ(position.width, 200.0);
    EXPECT_EQ(position.height, 60.0);

    SignaturePosition defaults;
    EXPECT_EQ(defaults.page, 0);
    EXPECT_EQ(defaults.width, SIGNATURE_WIDTH);
    EXPECT_EQ(defaults.height, SIGNATURE_HEIGHT);

    SignaturePosition sized{0, 1.0, 2.0, 150.0, 40.0};
    EXPECT_EQ(sized.width, 150.0);
    EXPECT_EQ(sized.height, 40.0);
}

TEST(Config, SignatureTextsHoldEnglishAndCzech) {
    ASSERT_EQ(SIGNATURE_TEXTS.size(), 2u);
    EXPECT_EQ(SIGNATURE_TEXTS[0].first, "en");
    EXPECT_EQ(SIGNATURE_TEXTS[1].first, "cs");
}

struct TextCase {
    std::string language;
    std::string resolved;
    std::string reason;
    std::string stamp;
};

class ConfigTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(ConfigTexts, ReasonAndStampTemplate) {
    const TextCase& c = GetParam();
    EXPECT_EQ(resolve_signature_language(c.language), c.resolved);
    EXPECT_EQ(signature_reason(c.language), c.reason);
    EXPECT_EQ(stamp_template(c.language), c.stamp);
}

const std::string EN_REASON = "Document digitally signed";
const std::string EN_STAMP = "Digitally signed by %(signer)s.\nTimestamp: %(ts)s.";
const std::string CS_REASON = "Dokument digitálně podepsán";
const std::string CS_STAMP = "Digitalne podepsal %(signer)s.\nCasove razitko: %(ts)s.";

INSTANTIATE_TEST_SUITE_P(Config, ConfigTexts,
                         ::testing::Values(TextCase{"en", "en", EN_REASON, EN_STAMP},
                                           TextCase{"cs", "cs", CS_REASON, CS_STAMP},
                                           TextCase{"de", "en", EN_REASON, EN_STAMP},
                                           TextCase{"", "en", EN_REASON, EN_STAMP},
                                           TextCase{"CS", "en", EN_REASON, EN_STAMP},
                                           TextCase{"cs_CZ", "en", EN_REASON, EN_STAMP}),
                         [](const auto& test) {
                             return test.param.language.empty() ? std::string("empty")
                                                                : test.param.language;
                         });

TEST(Config, CzechStampHasNoDiacriticsButTheReasonHas) {
    const std::string& stamp = stamp_template("cs");
    for (unsigned char c : stamp)
        EXPECT_LT(c, 0x80) << stamp;
    EXPECT_NE(signature_reason("cs").find("digitálně"), std::string::npos);
    EXPECT_NE(signature_reason("cs").find("podepsán"), std::string::npos);
}

TEST(Config, StampTemplatesHaveBothPlaceholdersOnTwoLines) {
    for (const auto& [code, texts] : SIGNATURE_TEXTS) {
        SCOPED_TRACE(code);
        const std::string& t = texts.stamp_template;
        const auto signer = t.find("%(signer)s");
        const auto ts = t.find("%(ts)s");
        const auto newline = t.find('\n');
        ASSERT_NE(signer, std::string::npos);
        ASSERT_NE(ts, std::string::npos);
        ASSERT_NE(newline, std::string::npos);
        EXPECT_LT(signer, newline);
        EXPECT_GT(ts, newline);
        EXPECT_EQ(t.find('\n', newline + 1), std::string::npos);
    }
}

TEST(Config, StampClaimLinesAreLabelledInTheSignatureLanguage) {
    const SignatureClaims both{"Schvaluji", "Praha", "jiri@example.cz"};
    EXPECT_EQ(stamp_claim_lines("en", both), (std::vector<std::string>{"Reason: Schvaluji", "Location: Praha"}));
    EXPECT_EQ(stamp_claim_lines("cs", both), (std::vector<std::string>{"Důvod: Schvaluji", "Místo: Praha"}));
    EXPECT_EQ(stamp_claim_lines("de", {"", "Praha", ""}), (std::vector<std::string>{"Location: Praha"}));
    EXPECT_TRUE(stamp_claim_lines("cs", {"", "", "only a contact"}).empty());
}

TEST(Config, ClaimsAreCleanedAndBounded) {
    EXPECT_EQ(clean_claim("  I\tapprove\r\n "), "I approve");
    EXPECT_EQ(clean_claim("\n\t"), "");
    EXPECT_EQ(clean_claim("Souhlasím"), "Souhlasím");
    EXPECT_FALSE(claim_too_long(std::string(MAX_CLAIM_CHARACTERS, 'a')));
    EXPECT_TRUE(claim_too_long(std::string(MAX_CLAIM_CHARACTERS + 1, 'a')));
    // Characters, not bytes: 200 of "ř" are 400 bytes and still fit.
    std::string czech;
    for (std::size_t i = 0; i < MAX_CLAIM_CHARACTERS; ++i)
        czech += "ř";
    EXPECT_FALSE(claim_too_long(czech));
    EXPECT_TRUE(claim_too_long(czech + "ř"));
}

} // namespace
