/*
 * Runs a signing job over several documents and reports back across threads. perform_batch opens
 * the signer from the request, signs the items one at a time and turns every failure into fields
 * of BatchOutcome. start_batch_worker runs it on a detached thread and posts each progress step
 * and the final outcome to the GUI thread as queued calls on the application object. The
 * RunningWorkerCount held by the thread is released last.
 */
#include "batch_worker.h"

#include "signer.h"
#include "signing_worker.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <filesystem>
#include <thread>
#include <utility>

namespace quillora {

BatchOutcome perform_batch(const BatchRequest& request,
                           const std::function<void(const BatchProgress&)>& progress) {
    BatchOutcome outcome;
    // Set before the try, so it is reported even when the credential fails to load.
    outcome.timestamp_requested = request.tsa_url.has_value();
    try {
        const std::unique_ptr<PDFSigner> signer = open_signer(request);
        // Set only after open_signer returns, so a throw from it leaves credential_loaded false
        // and results empty.
        outcome.credential_loaded = true;
        BatchOptions options;
        options.position = request.position;
        options.lock_document = request.lock_document;
        // One after another: the window's run shares the machine with the
        // user's other work, and its progress reads best file by file.
        options.jobs = 1;
        outcome.results.reserve(request.items.size());
        (void)sign_batch(*signer, request.items, options,
                         {progress, [&](const BatchFileResult& r) { outcome.results.push_back(r); }});
    } catch (const SignerError& error) {
        outcome.error = error.what();
        outcome.error_kind = error.kind();
    } catch (const pdfsign::Error& error) {
        outcome.error = error.what();
        outcome.error_kind = error.kind();
    } catch (const std::exception& error) {
        outcome.error = error.what();
    } catch (...) {
        outcome.error = "unknown error";
    }
    return outcome;
}

namespace {

// Queues `call` on the GUI thread; the application object outlives a running
// worker (start-up ends the process at once instead of tearing it down).
template <typename Call> void post_to_gui(Call call) {
    // Without an application instance, the call is dropped.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
}

} // namespace

void start_batch_worker(std::unique_ptr<BatchRequest> request,
                        std::function<void(const BatchProgress&)> progress,
                        std::function<void(const BatchOutcome&)> deliver) {
    auto count = std::make_unique<RunningWorkerCount>();
    std::thread worker([request = std::move(request), progress = std::move(progress),
                        deliver = std::move(deliver), count = std::move(count)]() mutable {
        {
            // The inner block ends the lifetime of everything created in it before the count is
            // released.
            auto on_gui_thread = std::move(deliver);
            auto report = [&progress](const BatchProgress& p) {
                // progress and the snapshot p are copied into each posted call, since the worker
                // may move on or finish before the GUI thread runs it.
                post_to_gui([progress, p] {
                    if (progress)
                        progress(p);
                });
            };
            BatchOutcome outcome = perform_batch(*request, report);
            // The request is freed on the worker before the outcome is posted.
            request.reset();
            post_to_gui([on_gui_thread = std::move(on_gui_thread), outcome = std::move(outcome)] {
                if (on_gui_thread)
                    on_gui_thread(outcome);
            });
        }
        // Last, as in start_signing_worker.
        count.reset();
    });
    // Nothing joins the thread; running_signing_workers includes it until count is reset.
    worker.detach();
}

} // namespace quillora
