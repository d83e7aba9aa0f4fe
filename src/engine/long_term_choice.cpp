/*
 * Opens the long-term choice only for a non-empty authority address; only ValidationDataMissing
 * offers signing without validation data.
 */
#include "long_term_choice.h"

namespace quillora {

bool long_term_available(const std::optional<std::string>& tsa_endpoint) {
    return tsa_endpoint.has_value() && !tsa_endpoint->empty();
}

bool offer_without_long_term(pdfsign::ErrorKind kind) {
    return kind == pdfsign::ErrorKind::ValidationDataMissing;
}

} // namespace quillora
