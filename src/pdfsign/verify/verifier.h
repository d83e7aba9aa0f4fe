// Verifies every signature of a PDF: integrity and coverage of the signed
// bytes, the signer's chain to a trust anchor, time stamps, revocation at
// the reference time, and what changed after each signature.
#pragma once

#include "pdfsign/trusted_lists/qualification.h"
#include "pdfsign/output/files.h"
#include "pdfsign/verify/result.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace pdfsign {
class InputFile;
}

namespace pdfsign::verify {

struct VerifyOptions {
    /// Trust anchors the user gives: PEM or DER files, each with one or more
    /// certificates. Reported with the source "user". A file that cannot be
    /// read makes verify_document() throw Error naming it.
    std::vector<std::filesystem::path> trust_files;
    /// Also trust the system's certificate bundle (reported as "system TLS
    /// roots": on Linux it is the web's roots and says nothing of signing).
    bool system_trust = true;
    /// No network: revocation only from what the file carries.
    bool offline = false;
    /// Each online revocation request as a whole.
    std::chrono::seconds network_timeout{15};
    /// EU trusted lists, already verified and read (load_trusted_lists()):
    /// a chain that ends at a service granted at the reference time is
    /// trusted with the source "EU trusted list" and earns its badge. Their
    /// reports come back in DocumentResult::trusted_lists. Shared read-only
    /// between verifications.
    std::shared_ptr<const trusted_lists::TrustedServices> trusted_lists;
    /// Opens an encrypted document given by path (the user's or the owner's
    /// password); an InputFile brings its own.
    DocumentPassword document_password;
    /// The time "now" stands for; nullopt: the clock. A seam for tests.
    std::optional<std::time_t> now;
};

/// Verifies the PDF at `path`. Never throws for anything about the file
/// itself: a file that cannot be opened or parsed comes back with
/// readable = false and an error text; a bad signature is a result. Throws
/// pdfsign::Error only for a trust file that cannot be read.
DocumentResult verify_document(const std::filesystem::path& path, const VerifyOptions& options = {});

/// The same over an open input (bytes in memory for the fuzz target).
DocumentResult verify_document(const InputFile& file, const VerifyOptions& options = {});

} // namespace pdfsign::verify
