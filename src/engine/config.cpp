/*
 * Defines the fixed tables of time-stamp authorities and signature texts, lookups into them that
 * fall back to English, and the cleaning, length check and stamp lines of the reason and location
 * claims.
 */
#include "config.h"

namespace quillora {

const std::vector<TsaServer> TSA_SERVERS = {
    {"Digicert", "http://timestamp.digicert.com"},
    {"Sectigo", "http://timestamp.sectigo.com"},
    {"FreeTSA", "https://freetsa.org/tsr"},
    {"Bez TSA", std::nullopt},
};

const std::string DEFAULT_TSA = "Digicert";
const std::string NO_TSA = "Bez TSA";

// The search is an exact match on the display name; the entry without a URL and an unknown name
// both give nullopt, so a caller cannot tell them apart.
std::optional<std::string> tsa_endpoint(std::string_view display_name) {
    for (const auto& server : TSA_SERVERS)
        if (server.name == display_name)
            return server.url;
    return std::nullopt;
}

// The Czech stamp is deliberately without diacritics; the reason keeps them.
const std::vector<std::pair<std::string, SignatureTexts>> SIGNATURE_TEXTS = {
    {"en", {"Document digitally signed", "Digitally signed by %(signer)s.\nTimestamp: %(ts)s."}},
    {"cs",
     {"Dokument digitálně podepsán", "Digitalne podepsal %(signer)s.\nCasove razitko: %(ts)s."}},
};

namespace {
const SignatureTexts& texts_for(std::string_view language) {
    for (const auto& [code, texts] : SIGNATURE_TEXTS)
        if (code == language)
            return texts;
    // An unknown language falls back to the first entry, which is "en", so the order of
    // SIGNATURE_TEXTS matters.
    return SIGNATURE_TEXTS.front().second;
}
} // namespace

std::string resolve_signature_language(std::string_view code) {
    for (const auto& entry : SIGNATURE_TEXTS)
        if (entry.first == code)
            return entry.first;
    return "en";
}

const std::string& signature_reason(std::string_view language) { return texts_for(language).reason; }

const std::string& stamp_template(std::string_view language) {
    return texts_for(language).stamp_template;
}

std::string clean_claim(std::string_view text) {
    std::string out(text);
    // Bytes of UTF-8 multibyte characters are all 0x80 or above, so they are left as they are;
    // "a\tb\n" becomes "a b ".
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    const std::size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    // "  Prague \n" becomes "  Prague  " and then "Prague"; empty or all-space text gives an empty
    // string.
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

bool claim_too_long(std::string_view text) {
    std::size_t characters = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) // not a continuation byte: a character starts
            ++characters;
    return characters > MAX_CLAIM_CHARACTERS;
}

std::vector<std::string> stamp_claim_lines(std::string_view language, const SignatureClaims& claims) {
    // Going through resolve_signature_language makes unknown codes get the English labels.
    const bool czech = resolve_signature_language(language) == "cs";
    std::vector<std::string> lines;
    if (!claims.reason.empty())
        lines.push_back((czech ? "Důvod: " : "Reason: ") + claims.reason);
    if (!claims.location.empty())
        lines.push_back((czech ? "Místo: " : "Location: ") + claims.location);
    return lines;
}

} // namespace quillora
