// A signing run over several documents off the GUI thread: what it needs,
// taken on the GUI thread, and how its progress and outcome come back there.
#pragma once

#include "batch_signing.h"
#include "signing_worker.h"

#include "pdfsign/error.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillora {

/// One batch run: the setup (its position applies to every document), and
/// the documents with their outputs.
struct BatchRequest : SignerSetup {
    std::vector<BatchItem> items;
};

/// How a batch run ended: either the credential could not be loaded (nothing
/// was signed; `error`/`error_kind` say why) or every document has a result.
struct BatchOutcome {
    bool credential_loaded = false;
    std::string error;
    pdfsign::ErrorKind error_kind = pdfsign::ErrorKind::Other;
    std::vector<BatchFileResult> results;
    bool timestamp_requested = false;
};

/// Loads the credential once and signs the items one after another on the
/// calling thread; `progress` gets each step. Never throws.
BatchOutcome perform_batch(const BatchRequest& request,
                           const std::function<void(const BatchProgress&)>& progress);

/// Runs perform_batch on a detached worker thread (counted in
/// running_signing_workers()). `progress` and `deliver` are called on the GUI
/// thread through its event loop, like start_signing_worker's `deliver`, and
/// must check there that what they refer to still exists.
void start_batch_worker(std::unique_ptr<BatchRequest> request,
                        std::function<void(const BatchProgress&)> progress,
                        std::function<void(const BatchOutcome&)> deliver);

} // namespace quillora
