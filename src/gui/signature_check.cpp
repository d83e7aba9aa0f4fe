/*
 * Runs signature checks and field reads on detached worker threads and hands each result to the
 * GUI thread by queuing a call on the application object. Every worker is counted in one
 * process-wide atomic from its start to its end, so start-up can tell whether any still runs. A
 * mutex, a flag and a condition variable form a gate that, while held, stops field reads before
 * they read anything. verify_quietly turns every std::exception into a result that carries the
 * error.
 */
#include "signature_check.h"

#include "document_password_dialog.h"
#include "logging.h"
#include "trusted_lists_cache.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace quillora {

namespace {

// Shared by checks, field reads and start_counted_worker; running_signature_checks() reads it.
std::atomic<int> running_checks{0};

// Counts one check while it lives.
struct CountedCheck {
    // The count covers the whole worker body, including posting the result.
    CountedCheck() { running_checks.fetch_add(1); }
    ~CountedCheck() { running_checks.fetch_sub(1); }
    CountedCheck(const CountedCheck&) = delete;
    CountedCheck& operator=(const CountedCheck&) = delete;
};

// The test seam's gate.
std::mutex gate_mutex;
// gate_held is read and written only under gate_mutex; gate_opened wakes the waiting field reads.
std::condition_variable gate_opened;
bool gate_held = false;

void pass_gate() {
    std::unique_lock lock(gate_mutex);
    // The predicate returns at once when the gate is open and covers spurious wake-ups.
    gate_opened.wait(lock, [] { return !gate_held; });
}

// Runs `work` on a detached, counted worker and hands its result to
// `deliver` on the GUI thread.
template <typename Work, typename Deliver>
void run_counted(Work work, Deliver deliver) {
    std::thread worker([work = std::move(work), deliver = std::move(deliver)]() mutable {
        const CountedCheck counted;
        // The result sits behind a shared_ptr so the queued lambda captures a pointer; deliver
        // then gets the value moved out once.
        auto result = std::make_shared<decltype(work())>(work());
        // Without an application object nothing is delivered, though the work has still run.
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [deliver = std::move(deliver), result] { deliver(std::move(*result)); }, Qt::QueuedConnection);
    });
    // Nobody joins the thread; only the counter shows that it is still alive.
    worker.detach();
}

} // namespace

int running_signature_checks() { return running_checks.load(); }

void hold_field_reads() {
    const std::lock_guard lock(gate_mutex);
    gate_held = true;
}

// The flag is cleared under the lock and the lock dropped before the wake-up, so every woken read
// sees the gate open.
void release_field_reads() {
    {
        const std::lock_guard lock(gate_mutex);
        gate_held = false;
    }
    gate_opened.notify_all();
}

pdfsign::verify::DocumentResult verify_quietly(const std::string& path,
                                               const pdfsign::verify::VerifyOptions& options) {
    try {
        // A document opened with a password is checked with it too.
        if (!options.trusted_lists || (!options.document_password && held_document_password(path))) {
            pdfsign::verify::VerifyOptions completed = options;
            if (!completed.trusted_lists)
                completed.trusted_lists = shared_trusted_lists();
            if (!completed.document_password)
                completed.document_password = held_document_password(path);
            return pdfsign::verify::verify_document(path, completed);
        }
        return pdfsign::verify::verify_document(path, options);
    } catch (const std::exception& error) {
        pdfsign::verify::DocumentResult result;
        result.file = path;
        result.error = error.what();
        return result;
    }
}

void start_counted_worker(std::function<void()> work) {
    std::thread worker([work = std::move(work)] {
        const CountedCheck counted;
        work();
    });
    worker.detach();
}

void start_signature_check(std::string path, pdfsign::verify::VerifyOptions options,
                           std::function<void(const pdfsign::verify::DocumentResult&)> deliver) {
    run_counted(
        [path = std::move(path), options = std::move(options)] {
            pdfsign::verify::DocumentResult result = verify_quietly(path, options);
            // For example "Signatures checked: a.pdf: 2 signature(s), " followed by the verdict
            // code, or "unreadable".
            log_info("Signatures checked: " + path + ": " + std::to_string(result.signatures.size()) +
                     " signature(s), " +
                     (result.readable ? pdfsign::verify::verdict_code(result.verdict) : "unreadable"));
            return result;
        },
        [deliver = std::move(deliver)](pdfsign::verify::DocumentResult result) { deliver(result); });
}

void start_field_read(std::string path, std::function<void(std::vector<FieldBox>)> deliver) {
    run_counted(
        [path = std::move(path)] {
            // Waiting comes before the read, so a test that holds the gate sees the read still
            // pending.
            pass_gate();
            // The fields as the signing will find them; a document the
            // signing library cannot read still gets a box placed anywhere.
            try {
                return empty_signature_field_boxes(path, held_document_password(path));
            } catch (const std::exception& e) {
                log_warning("Cannot read the signature fields of " + path + ": " + e.what());
            }
            // Reached only after a caught failure.
            return std::vector<FieldBox>{};
        },
        std::move(deliver));
}

} // namespace quillora
