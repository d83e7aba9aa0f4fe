// What a screen reader says where the window shows something by colour,
// position or a symbol: the steps' state, the coloured mark of the
// signatures line, a row of the signatures table as one sentence. In the
// current language, or the one given.
#pragma once

#include "signatures_overview.h"

#include <string>
#include <string_view>

namespace quillora {

/// "Step 2 of 4: Certificate, done" / "..., to do"; `done`: the step is lit.
std::string step_state_text(int index, int count, const std::string& name, bool done);

/// The step indicator as a whole: "Step 2 of 4: Certificate".
std::string steps_summary_text(int current, int count, const std::string& current_name);

/// The words of a signatures mark: "All signatures valid", "A signature
/// needs attention", "A signature is invalid".
std::string mark_words(SignatureMark mark, std::string_view language);

/// Row `index` (from 0) of the signatures table as a sentence: "Signature
/// 1: VALID. Signed by Jan Novák, 2026-03-01 12:00:00 UTC (time stamp).
/// Signature1, page 1. Changes: none. Level: B-T." Empty parts are left out.
std::string signature_row_sentence(const SignatureRow& row, int index, std::string_view language);

} // namespace quillora
