// Where a signed copy goes by default.
#pragma once

#include <filesystem>

namespace quillora {

/// `input` with "_signed" before the extension: a.b.pdf -> a.b_signed.pdf,
/// README -> README_signed, Report.PDF -> Report_signed.PDF. A leading dot
/// of the file name does not start an extension (.hidden -> .hidden_signed).
/// The folder part is kept as it is.
std::filesystem::path signed_output_path(const std::filesystem::path& input);

} // namespace quillora
