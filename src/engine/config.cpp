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

} // namespace quillora
