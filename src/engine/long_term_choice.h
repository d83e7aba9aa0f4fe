// The window's long-term validation choice, outside any widget: when it can
// be made, where it is remembered, and when a failure may fall back.
#pragma once

#include "pdfsign/error.h"

#include <optional>
#include <string>

namespace quillora {

/// The settings member that remembers the choice (a boolean).
inline constexpr const char* LONG_TERM_SETTINGS_KEY = "long_term_validation";

/// Validation data is added only to a time-stamped signature: the choice is
/// open only when the time-stamp choice names an authority.
bool long_term_available(const std::optional<std::string>& tsa_endpoint);

/// Whether a failed run may offer to sign without validation data: when the
/// data could not be had. A revoked or unknown certificate is never signed.
bool offer_without_long_term(pdfsign::ErrorKind kind);

} // namespace quillora
