/*
 * Plans where each signed copy of a batch goes, marks outputs that collide, and signs all items
 * either on the calling thread or on a pool of threads. plan_batch pairs each input with its
 * output and flags clashes, and existing_outputs lists the unflagged outputs already on disk.
 * sign_batch hands the items to Run, whose work() loop claims indices through an atomic counter.
 * Each result goes through report_result, which holds it in a map until every earlier index is in,
 * so the result callback sees item order. All callbacks run under one mutex, and the first one
 * that throws stops new items; finish() then rethrows it.
 */
#include "batch_signing.h"

#include "failure_reason.h"
#include "output_name.h"
#include "signer.h"
#include "translations.h"

#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace quillora {

std::filesystem::path batch_output_path(const std::filesystem::path& input,
                                        const std::optional<std::filesystem::path>& output_dir) {
    // Only the file name is kept inside output_dir, so two inputs from different folders with the
    // same file name get the same output path; plan_batch marks the later one as a clash.
    const std::filesystem::path beside = signed_output_path(input);
    return output_dir ? *output_dir / beside.filename() : beside;
}

std::vector<BatchItem> plan_batch(const std::vector<std::filesystem::path>& inputs,
                                  const std::optional<std::filesystem::path>& output_dir) {
    // Lexical comparison only: resolving links would touch the disk for every
    // file, and a clash hidden behind a link still ends safely (the later
    // document replaces the earlier copy atomically; no input is written).
    std::set<std::filesystem::path> input_set;
    // Every input is collected before any output is checked, so an output equal to a later input
    // clashes as well.
    for (const auto& input : inputs)
        input_set.insert(input.lexically_normal());
    std::set<std::filesystem::path> taken;
    std::vector<BatchItem> items;
    items.reserve(inputs.size());
    for (const auto& input : inputs) {
        BatchItem item{input, batch_output_path(input, output_dir), false};
        const std::filesystem::path key = item.output.lexically_normal();
        // Trace: inputs a.pdf, b.pdf, a.pdf give the third item the first's output; insert returns
        // false, so only the third clashes. When the output is an input, the short-circuit skips
        // the insert, but every later item writing there also matches input_set and clashes
        // anyway.
        item.output_clash = input_set.count(key) > 0 || !taken.insert(key).second;
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<std::filesystem::path> existing_outputs(const std::vector<BatchItem>& items) {
    std::vector<std::filesystem::path> existing;
    for (const auto& item : items) {
        std::error_code error;
        // The error_code overload makes a path whose existence cannot be checked count as absent
        // instead of throwing; clashing items are skipped because they are never written.
        if (!item.output_clash && std::filesystem::exists(item.output, error))
            existing.push_back(item.output);
    }
    return existing;
}

std::string batch_failure_text(const BatchFileResult& result, std::string_view language) {
    // A clash gets its own translated text naming the output file; the English message set by
    // sign_one is not shown here.
    if (result.output_clash)
        return Translator(language).get("batch_output_clash",
                                        {{"filename", result.output.filename().string()}});
    return failure_reason(result.kind, result.message, language);
}

unsigned default_batch_jobs() {
    // hardware_concurrency() returns 0 when the count is unknown, so 1 is used then.
    const unsigned processors = std::thread::hardware_concurrency();
    return processors == 0 ? 1 : processors;
}

namespace {

BatchFileResult sign_one(const PDFSigner& signer, const BatchItem& item, const BatchOptions& options) {
    // The result starts as a failure of kind Other; a clashing item returns before the signer is
    // called, so no file is touched.
    BatchFileResult result{item.input, item.output, false, item.output_clash, {}, pdfsign::ErrorKind::Other};
    if (item.output_clash) {
        result.message = "Another document of this run is written to " + item.output.string();
        return result;
    }
    SigningFailure failure;
    result.signed_ok = signer.sign_with_visible_signature(item.input, item.output, options.position,
                                                          options.reason, options.location,
                                                          options.lock_document, &failure);
    if (!result.signed_ok) {
        // A failed result always carries some text, even when the signer left the message empty.
        result.message = failure.message.empty() ? "unknown error" : failure.message;
        result.kind = failure.kind;
    }
    return result;
}

// Shared by the threads of one run: which item is next, and the results that
// finished ahead of an earlier item, held back so results go out in order.
class Run {
  public:
    Run(const PDFSigner& signer, const std::vector<BatchItem>& items, const BatchOptions& options,
        const BatchCallbacks& callbacks)
        : signer_(signer), items_(items), options_(options), callbacks_(callbacks) {}

    // fetch_add hands each index to exactly one thread. stopped_ is checked before claiming, so
    // after a callback throws, threads finish their current document but start no new one.
    void work() {
        while (!stopped_.load()) {
            const std::size_t index = next_.fetch_add(1);
            if (index >= items_.size())
                return;
            report_start(index);
            BatchFileResult result = sign_one(signer_, items_[index], options_);
            report_result(index, std::move(result));
        }
    }

    // Runs after all workers have ended and sends a last progress with done equal to total and no
    // current file, unless a callback already failed; a throw from that call is rethrown too.
    void finish() {
        if (!failure_ && callbacks_.progress) {
            try {
                callbacks_.progress(BatchProgress{items_.size(), items_.size(), {}});
            } catch (...) {
                failure_ = std::current_exception();
            }
        }
        if (failure_)
            std::rethrow_exception(failure_);
    }

    BatchTally tally() const { return tally_; }

  private:
    void report_start(std::size_t index) {
        std::lock_guard lock(mutex_);
        // done_ is the number finished when this document starts, so with two threads both first
        // starts report 0.
        if (!callbacks_.progress || failure_)
            return;
        guarded([&] { callbacks_.progress(BatchProgress{done_, items_.size(), items_[index].input}); });
    }

    void report_result(std::size_t index, BatchFileResult result) {
        std::lock_guard lock(mutex_);
        // Counting happens before reporting, so the tally includes items whose callback is skipped
        // after a failure.
        ++done_;
        (result.signed_ok ? tally_.signed_count : tally_.failed_count) += 1;
        held_.emplace(index, std::move(result));
        // Trace: items 0, 1, 2 finish as 2, 0, 1. Item 2 is held; 0 arrives and is reported, then
        // the loop stops at the missing 1; when 1 arrives, 1 and then 2 are reported.
        while (!held_.empty() && held_.begin()->first == next_reported_) {
            // After a failure, held results are still drained so the map empties, but they no
            // longer reach the callback.
            if (callbacks_.result && !failure_)
                guarded([&] { callbacks_.result(held_.begin()->second); });
            held_.erase(held_.begin());
            ++next_reported_;
        }
    }

    // Under mutex_: the first exception of a callback stops the run.
    template <typename F> void guarded(F&& call) {
        try {
            call();
        } catch (...) {
            // Only the first exception is kept, because every callback is skipped once failure_ is
            // set.
            failure_ = std::current_exception();
            stopped_.store(true);
        }
    }

    const PDFSigner& signer_;
    const std::vector<BatchItem>& items_;
    const BatchOptions& options_;
    const BatchCallbacks& callbacks_;
    // Next index to claim; it may run past items_.size(), because each thread makes one extra
    // fetch_add before it stops.
    std::atomic<std::size_t> next_{0};
    // Atomic because work() reads it outside the mutex.
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::size_t done_ = 0;
    // Lowest index whose result has not yet gone to the callback.
    std::size_t next_reported_ = 0;
    // Ordered by index, so begin() is always the lowest held result.
    std::map<std::size_t, BatchFileResult> held_;
    BatchTally tally_;
    std::exception_ptr failure_;
};

} // namespace

BatchTally sign_batch(const PDFSigner& signer, const std::vector<BatchItem>& items,
                      const BatchOptions& options, const BatchCallbacks& callbacks) {
    // What the threads share is read-only: the signer's key and certificates
    // (OpenSSL 3 keys may sign from several threads at once), while every
    // document gets its own qpdf object, output and CMS. A token's module
    // takes one call at a time by itself.
    Run run(signer, items, options, callbacks);
    // A jobs value of 0 counts as 1, and there are never more threads than items. With no items,
    // threads is 0: work() returns at once and finish() reports 0 of 0.
    const std::size_t threads = std::min<std::size_t>(options.jobs == 0 ? 1 : options.jobs, items.size());
    if (threads <= 1) {
        run.work();
    } else {
        // jthread joins in its destructor, so leaving this block waits for every worker before
        // finish() reads the shared state.
        std::vector<std::jthread> pool;
        pool.reserve(threads);
        for (std::size_t i = 0; i < threads; ++i)
            pool.emplace_back([&run] { run.work(); });
    }
    run.finish();
    return run.tally();
}

} // namespace quillora
