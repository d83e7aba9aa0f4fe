#include "signature_check.h"

#include "logging.h"
#include "trusted_lists_cache.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <exception>
#include <memory>
#include <thread>

namespace quillora {

namespace {

std::atomic<int> running_checks{0};

// Counts one check while it lives.
struct CountedCheck {
    CountedCheck() { running_checks.fetch_add(1); }
    ~CountedCheck() { running_checks.fetch_sub(1); }
    CountedCheck(const CountedCheck&) = delete;
    CountedCheck& operator=(const CountedCheck&) = delete;
};

} // namespace

int running_signature_checks() { return running_checks.load(); }

pdfsign::verify::DocumentResult verify_quietly(const std::string& path,
                                               const pdfsign::verify::VerifyOptions& options) {
    try {
        if (!options.trusted_lists) {
            pdfsign::verify::VerifyOptions with_lists = options;
            with_lists.trusted_lists = shared_trusted_lists();
            return pdfsign::verify::verify_document(path, with_lists);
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
    std::thread worker([path = std::move(path), options = std::move(options), deliver = std::move(deliver)]() mutable {
        const CountedCheck counted;
        auto result = std::make_shared<pdfsign::verify::DocumentResult>(verify_quietly(path, options));
        log_info("Signatures checked: " + path + ": " + std::to_string(result->signatures.size()) + " signature(s), " +
                 (result->readable ? pdfsign::verify::verdict_code(result->verdict) : "unreadable"));
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [deliver = std::move(deliver), result] { deliver(*result); }, Qt::QueuedConnection);
    });
    worker.detach();
}

} // namespace quillora
