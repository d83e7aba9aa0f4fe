// The clock a signing reads for its field name, /M and the stamp. Tests
// replace it to make a field name predictable (for example to provoke a
// clash with a field signed "in the same second").
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace quillora {

using SigningClock = std::function<std::chrono::system_clock::time_point()>;

/// Replaces the clock; an empty function restores the system clock.
void set_signing_clock(SigningClock clock);

/// The current signing time.
std::chrono::system_clock::time_point signing_now();

/// "Signature_" + local %Y%m%d_%H%M%S of `t`.
std::string signature_field_name(std::chrono::system_clock::time_point t);

} // namespace quillora
