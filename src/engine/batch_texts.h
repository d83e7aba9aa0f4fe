// What the window says about a run over many documents: how many are chosen,
// how far the run is, the one overwrite question and the closing summary.
// Plain functions of their inputs, in a given UI language.
#pragma once

#include "batch_signing.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

/// Which form a count takes in `language`: "one", "few" or "many". English
/// has one (1) and many; Czech one (1), few (2-4) and many (0, 5 and more).
std::string_view plural_form(std::size_t count, std::string_view language);

/// "3 PDF documents selected", with the count's plural form.
std::string chosen_documents_text(std::size_t count, std::string_view language);

/// "Signed 2 of 5 - invoice.pdf": finished documents, all of them, and the
/// file name of the one in progress.
std::string batch_progress_text(const BatchProgress& progress, std::string_view language);

/// At most this many file names are listed in a box; the rest are counted.
inline constexpr std::size_t BOX_LIST_LIMIT = 15;

/// The one question before a run that would replace `existing` files: their
/// names, one per line (the first BOX_LIST_LIMIT, then how many more).
std::string overwrite_question_text(const std::vector<std::filesystem::path>& existing,
                                    std::string_view language);

/// The box after a run: the signed copies by file name, then the documents
/// that were not signed, each with why (batch_failure_text); each list
/// capped at BOX_LIST_LIMIT names. A list without entries is left out.
std::string batch_summary_text(const std::vector<BatchFileResult>& results, std::string_view language);

} // namespace quillora
