// PINs a signing run asks for while it runs: the key's own PIN before each
// signature, or the card's PIN when none was typed. The run waits on its
// worker thread while a modal dialog on the GUI thread asks the user.
#pragma once

#include "pdfsign/crypto/pkcs11.h"

#include <string>

class QWidget;

namespace quillora {

/// What the PIN dialog says for `request`, in `language`: which PIN of
/// which card or key is wanted, and how many tries the card says are left.
std::string pin_request_text(const pdfsign::PinRequest& request, const std::string& language);

/// A PinPrompt for a signing worker. Each call posts the question to the GUI
/// thread, where ui_prompter().pin() asks it over `parent`, and waits for the
/// answer. Cancelling, or a window that is gone, throws
/// pdfsign::Error(Cancelled): the run ends as cancelled, not as a failure.
/// Must not be called on the GUI thread.
pdfsign::PinPrompt worker_pin_prompt(QWidget* parent, std::string language);

} // namespace quillora
