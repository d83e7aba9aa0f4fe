/*
 * Builds the window's texts for a batch run from translation keys: the count of chosen documents
 * in its plural form, the progress line, the overwrite question and the closing summary. File
 * lists share append_capped, which stops after BOX_LIST_LIMIT lines and adds one line counting the
 * rest.
 */
#include "batch_texts.h"

#include "translations.h"

namespace quillora {

// Only Czech has the "few" form, and 0 falls to "many" in both languages: 0 gives "many", 3 in
// "en" gives "many", 3 in "cs" gives "few".
std::string_view plural_form(std::size_t count, std::string_view language) {
    if (count == 1)
        return "one";
    if (language == "cs" && count >= 2 && count <= 4)
        return "few";
    return "many";
}

std::string chosen_documents_text(std::size_t count, std::string_view language) {
    // For example, 3 in "cs" looks up documents_chosen_few.
    const std::string key = "documents_chosen_" + std::string(plural_form(count, language));
    return Translator(language).get(key, {{"count", std::to_string(count)}});
}

std::string batch_progress_text(const BatchProgress& progress, std::string_view language) {
    return Translator(language).get("batch_progress", {{"done", std::to_string(progress.done)},
                                                       {"total", std::to_string(progress.total)},
                                                       {"filename", progress.current.filename().string()}});
}

namespace {

// Appends the lines of the first BOX_LIST_LIMIT entries, then "... and N more".
template <typename Entries, typename Line>
void append_capped(std::string& out, const Entries& entries, const Translator& tr, Line line) {
    std::size_t shown = 0;
    for (const auto& entry : entries) {
        // The check runs before a line is appended, so exactly BOX_LIST_LIMIT entries are all
        // listed with no "and more" line; 17 entries give 15 lines, then "and 2 more".
        if (shown == BOX_LIST_LIMIT) {
            out += tr.get("batch_and_more", {{"count", std::to_string(entries.size() - shown)}}) + "\n";
            return;
        }
        out += line(entry) + "\n";
        ++shown;
    }
}

} // namespace

std::string overwrite_question_text(const std::vector<std::filesystem::path>& existing,
                                    std::string_view language) {
    const Translator tr(language);
    std::string names;
    append_capped(names, existing, tr, [](const std::filesystem::path& p) { return p.filename().string(); });
    return tr.get("files_exist_overwrite", {{"files", names}});
}

std::string batch_summary_text(const std::vector<BatchFileResult>& results, std::string_view language) {
    const Translator tr(language);
    std::vector<const BatchFileResult*> signed_files, failed_files;
    for (const auto& result : results)
        (result.signed_ok ? signed_files : failed_files).push_back(&result);
    std::string out;
    if (!signed_files.empty()) {
        out += tr.get("batch_signed_list", {{"count", std::to_string(signed_files.size())}}) + "\n";
        append_capped(out, signed_files, tr,
                      [](const BatchFileResult* r) { return "  " + r->output.filename().string(); });
    }
    if (!failed_files.empty()) {
        if (!out.empty())
            out += "\n";
        out += tr.get("batch_failed_list", {{"count", std::to_string(failed_files.size())}}) + "\n";
        append_capped(out, failed_files, tr, [&](const BatchFileResult* r) {
            return "  " + r->input.filename().string() + ": " + batch_failure_text(*r, language);
        });
    }
    // Each appended line, the last included, ends in "\n", so the final one is dropped; empty
    // results give an empty string.
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

} // namespace quillora
