/*
 * Builds a PDFSigner from a setup and runs one signing on a detached thread, turning every
 * exception into a SigningOutcome that is posted to the GUI thread. A process-wide atomic counts
 * running signings and any work wrapped in RunningWorkerCount, so start-up can tell that one is in
 * progress. wipe_string clears secrets such as the password held in a SignerSetup.
 */
#include "signing_worker.h"

#include "signer.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <openssl/crypto.h>

#include <atomic>
#include <exception>
#include <filesystem>
#include <thread>
#include <utility>

namespace quillora {

namespace {

std::atomic<int> running_workers{0};

} // namespace

// Leaves the string empty after overwriting its whole buffer.
void wipe_string(std::string& text) {
    // The whole buffer, not just size(): a string that was shortened (or a
    // short-string buffer) can still hold older bytes.
    if (text.capacity() > 0)
        OPENSSL_cleanse(text.data(), text.capacity());
    text.clear();
}

// The password is overwritten when the setup is destroyed.
SignerSetup::~SignerSetup() { wipe_string(password); }

// Optional settings reach the signer only when they are present; otherwise the signer's own
// defaults apply.
std::unique_ptr<PDFSigner> open_signer(const SignerSetup& setup) {
    std::optional<std::filesystem::path> key;
    if (setup.key_path)
        key = std::filesystem::path(*setup.key_path);
    auto signer = std::make_unique<PDFSigner>(setup.cert_path, key, setup.password, setup.tsa_url,
                                              setup.language, setup.pkcs11_modules, setup.pin_prompt);
    if (setup.stamp_image)
        signer->set_stamp_image(std::filesystem::path(*setup.stamp_image));
    signer->set_claims(setup.claims);
    if (setup.document_password)
        signer->set_document_password(*setup.document_password);
    if (setup.long_term)
        signer->set_long_term(PDFSigner::LongTerm::ValidationData);
    // A TSA account counts as given only when its user is not empty.
    if (!setup.tsa_account.user.empty())
        signer->set_tsa_account(setup.tsa_account);
    return signer;
}

// Never throws. reached_signing tells a failure during signing (true) apart from one before it,
// such as opening the key or certificate (false).
SigningOutcome perform_signing(const SigningRequest& request) {
    SigningOutcome outcome;
    outcome.output_path = request.output_path;
    outcome.timestamp_requested = request.timestamp_requested();
    try {
        const std::unique_ptr<PDFSigner> signer = open_signer(request);
        const SignaturePosition position = request.position;
        SigningFailure failure;
        outcome.signed_ok = signer->sign_with_visible_signature(
            request.input_path, request.output_path, position, std::nullopt, "",
            request.lock_document, &failure);
        // Set even when signing fails; the failure record then supplies the message and kind.
        outcome.reached_signing = true;
        if (!outcome.signed_ok) {
            outcome.error = failure.message;
            outcome.error_kind = failure.kind;
        }
    } catch (const SignerError& error) {
        outcome.reached_signing = false;
        outcome.signed_ok = false;
        outcome.error = error.what();
        outcome.error_kind = error.kind();
    } catch (const pdfsign::Error& error) {
        outcome.reached_signing = false;
        outcome.signed_ok = false;
        outcome.error = error.what();
        outcome.error_kind = error.kind();
    } catch (const std::exception& error) {
        outcome.reached_signing = false;
        outcome.signed_ok = false;
        outcome.error = error.what();
    } catch (...) {
        outcome.reached_signing = false;
        outcome.signed_ok = false;
        outcome.error = "unknown error";
    }
    return outcome;
}

void start_signing_worker(std::unique_ptr<SigningRequest> request,
                          std::function<void(const SigningOutcome&)> deliver) {
    // Counted before the thread exists, so the count cannot briefly show zero while a run is
    // starting.
    running_workers.fetch_add(1);
    try {
        std::thread worker([request = std::move(request), deliver = std::move(deliver)]() mutable {
            {
                // Moved into this block so the callback's captures are destroyed before the count
                // drops.
                auto on_gui_thread = std::move(deliver);
                SigningOutcome outcome = perform_signing(*request);
                // The request is released as soon as signing is done, before the result is posted.
                request.reset();
                // The application object lives until the process ends while a
                // worker runs (start-up ends the process at once instead of
                // tearing it down), so it is still there to post to.
                if (QCoreApplication* app = QCoreApplication::instance()) {
                    QMetaObject::invokeMethod(
                        app,
                        [on_gui_thread = std::move(on_gui_thread), outcome = std::move(outcome)] {
                            // An empty callback is skipped.
                            if (on_gui_thread)
                                on_gui_thread(outcome);
                        },
                        Qt::QueuedConnection);
                }
            }
            // Last: once the count drops, nothing of this run is left to touch
            // process-wide state.
            running_workers.fetch_sub(1);
        });
        worker.detach();
    } catch (...) {
        running_workers.fetch_sub(1);
        throw;
    }
}

// Lets other work count as a running signing for as long as the object lives.
RunningWorkerCount::RunningWorkerCount() { running_workers.fetch_add(1); }
RunningWorkerCount::~RunningWorkerCount() { running_workers.fetch_sub(1); }

int running_signing_workers() { return running_workers.load(); }

} // namespace quillora
