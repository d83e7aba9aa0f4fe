/*
 * Builds the spoken accessibility texts for the signing steps and signature rows from translation
 * keys, turning zero-based indexes into one-based numbers. Step texts use the global `t`. Mark and
 * row texts use a Translator for the language passed in.
 */
#include "accessible_texts.h"

#include "translations.h"

namespace quillora {

std::string step_state_text(int index, int count, const std::string& name, bool done) {
    return t(done ? "a11y_step_done" : "a11y_step_todo",
             {{"n", std::to_string(index + 1)}, {"count", std::to_string(count)}, {"name", name}});
}

std::string steps_summary_text(int current, int count, const std::string& current_name) {
    return t("a11y_steps", {{"n", std::to_string(current + 1)}, {"count", std::to_string(count)}, {"name", current_name}});
}

std::string mark_words(SignatureMark mark, std::string_view language) {
    const Translator tr(language);
    switch (mark) {
    case SignatureMark::Good: return tr.get("a11y_mark_good");
    case SignatureMark::Warning: return tr.get("a11y_mark_warning");
    case SignatureMark::Bad: return tr.get("a11y_mark_bad");
    }
    // Reached only for a value outside the three marks, and gives an empty string.
    return {};
}

// Each non-empty part is appended as " part." after the headline, so missing fields leave no stray
// separators. The time is spoken only together with a signer, joined by a comma.
std::string signature_row_sentence(const SignatureRow& row, int index, std::string_view language) {
    const Translator tr(language);
    std::string s = tr.get("a11y_row_signature", {{"n", std::to_string(index + 1)}, {"verdict", row.verdict}}) + ".";
    auto add = [&](const std::string& part) {
        if (!part.empty())
            s += " " + part + ".";
    };
    if (!row.signer.empty())
        add(tr.get("a11y_row_signer", {{"signer", row.signer}}) + (row.time.empty() ? "" : ", " + row.time));
    add(row.qualification);
    add(row.place);
    if (!row.changes.empty())
        add(tr.get("a11y_row_changes", {{"changes", row.changes}}));
    if (!row.level.empty())
        add(tr.get("a11y_row_level", {{"level", row.level}}));
    if (!row.trust.empty())
        add(tr.get("a11y_row_trust", {{"trust", row.trust}}));
    return s;
}

} // namespace quillora
