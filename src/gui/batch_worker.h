// A signing run over several documents off the GUI thread: what it needs,
// taken on the GUI thread, and how its progress and outcome come back there.
#pragma once

#include "batch_signing.h"

#include "pdfsign/error.h"
#include "pdfsign/pkcs11.h"
#include "pdfsign/tsa.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillora {

/// Everything one batch run needs; the worker owns it alone.
struct BatchRequest {
    std::vector<BatchItem> items;
    std::string cert_path;
    std::optional<std::string> key_path;
    std::string password; ///< wiped when the request is destroyed
    std::optional<std::string> tsa_url;
    pdfsign::TsaAccount tsa_account; ///< the user's own authority's account, if any
    SignaturePosition position;
    bool lock_document = false;
    bool long_term = false; ///< add validation data (needs tsa_url)
    std::string language;
    std::optional<std::string> stamp_image;
    /// For a card or token: as in `SigningRequest`.
    std::vector<std::filesystem::path> pkcs11_modules;
    pdfsign::PinPrompt pin_prompt;

    BatchRequest() = default;
    ~BatchRequest();
    BatchRequest(const BatchRequest&) = delete;
    BatchRequest& operator=(const BatchRequest&) = delete;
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
