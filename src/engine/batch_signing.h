// Signing many documents with one loaded credential: where each signed copy
// goes, the run over all of them (one after another or several at once), and
// what is told about each file. Used alike by the window and quillora-sign.
#pragma once

#include "config.h"

#include "pdfsign/error.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

class PDFSigner;

/// One document of a run and where its signed copy goes.
struct BatchItem {
    std::filesystem::path input;
    std::filesystem::path output;
    /// Set when another document of the same run writes to the same output,
    /// or the output is another document of the run: such a file is not
    /// signed (its output would be written twice or read after replacing).
    bool output_clash = false;
};

/// The signed copy of `input`: signed_output_path() beside it, or the same
/// file name inside `output_dir` when one is given.
std::filesystem::path batch_output_path(const std::filesystem::path& input,
                                        const std::optional<std::filesystem::path>& output_dir);

/// The run's items in the order of `inputs`, with their outputs, and every
/// output clash marked (the first document keeps an output, later ones
/// writing to it clash; an output that is one of the inputs always clashes).
/// Paths are compared as written after lexical normalisation.
std::vector<BatchItem> plan_batch(const std::vector<std::filesystem::path>& inputs,
                                  const std::optional<std::filesystem::path>& output_dir);

/// The outputs of items that will be written and already exist, in item
/// order: what one overwrite question covers.
std::vector<std::filesystem::path> existing_outputs(const std::vector<BatchItem>& items);

/// How one document ended.
struct BatchFileResult {
    std::filesystem::path input;
    std::filesystem::path output;
    bool signed_ok = false;
    bool output_clash = false;
    /// On failure: the full message (never a secret) and what it is about.
    std::string message;
    pdfsign::ErrorKind kind = pdfsign::ErrorKind::Other;
};

/// Why a document failed, in a few words in `language`.
std::string batch_failure_text(const BatchFileResult& result, std::string_view language);

/// Where the run stands: `done` documents finished of `total`, and the one
/// just started (empty once all are done).
struct BatchProgress {
    std::size_t done = 0;
    std::size_t total = 0;
    std::filesystem::path current;
};

/// What every document gets besides its own paths.
struct BatchOptions {
    /// Same page for every document, counted from its start or end
    /// (`page_from_end`); a document without that page fails alone.
    SignaturePosition position;
    std::optional<std::string> reason;
    std::string location;
    bool lock_document = false;
    /// Documents signed at once; 0 or 1: one after another on the calling
    /// thread.
    unsigned jobs = 1;
};

/// Called one at a time, never concurrently, from the threads of the run.
/// `result` comes in the order of the items, whatever order they finish in.
struct BatchCallbacks {
    std::function<void(const BatchProgress&)> progress;
    std::function<void(const BatchFileResult&)> result;
};

struct BatchTally {
    std::size_t signed_count = 0;
    std::size_t failed_count = 0;
};

/// The number of documents to sign at once when the user names none: the
/// processors of the machine, at least 1.
unsigned default_batch_jobs();

/// Signs every item with `signer` and returns how many were signed and how
/// many failed. A failing document never stops the others and leaves no file
/// behind (its output stays as it was). Memory does not grow with the number
/// of items beyond the items themselves. Never throws from a document's
/// failure; a callback that throws ends the run with that exception once the
/// documents in progress are done.
BatchTally sign_batch(const PDFSigner& signer, const std::vector<BatchItem>& items,
                      const BatchOptions& options, const BatchCallbacks& callbacks = {});

} // namespace quillora
