// Verifying a chosen document's signatures, and reading its signature
// fields, off the GUI thread: a 200 MB file or a slow revocation service must
// not hold up the window.
#pragma once

#include "field_list.h"

#include "pdfsign/verify/result.h"
#include "pdfsign/verify/verifier.h"

#include <functional>
#include <string>
#include <vector>

namespace quillora {

/// verify_document() that never throws: an anchor file that cannot be read
/// comes back as a document that cannot be checked, with the reason.
/// Without trusted lists in `options`, the cached EU trusted lists are used
/// (shared_trusted_lists(): loaded on the first call, so call this on a
/// worker as every caller does).
pdfsign::verify::DocumentResult verify_quietly(const std::string& path,
                                               const pdfsign::verify::VerifyOptions& options);

/// Verifies `path` on a detached worker thread (counted among the running
/// workers) and calls `deliver` with the result on the GUI thread, queued on
/// the QApplication. `deliver` must check there whether what it refers to is
/// still alive (a std::weak_ptr serves), and whether the result is still
/// wanted: a check cannot be stopped, only ignored.
void start_signature_check(std::string path, pdfsign::verify::VerifyOptions options,
                           std::function<void(const pdfsign::verify::DocumentResult&)> deliver);

/// Reads the empty signature fields of `path` (empty_signature_field_boxes)
/// on a detached worker thread (counted among the running checks) and calls
/// `deliver` with them on the GUI thread, queued on the QApplication; none
/// when the document cannot be read (logged). `deliver` must check there
/// whether what it refers to is still alive, as for a check.
void start_field_read(std::string path, std::function<void(std::vector<FieldBox>)> deliver);

/// Runs `work` on a detached worker thread counted among the running checks
/// below, so that start-up does not wait for it when the window closes.
/// `work` must not throw and must not touch widgets.
void start_counted_worker(std::function<void()> work);

/// Checks, field reads and counted workers started and not yet finished,
/// process-wide. Start-up ends the process at once after the window closed
/// while one runs, as it does for a signing run.
int running_signature_checks();

/// Test seam: while held, a field read waits on its worker, before reading,
/// until released. Release before the test ends.
void hold_field_reads();
void release_field_reads();

} // namespace quillora
