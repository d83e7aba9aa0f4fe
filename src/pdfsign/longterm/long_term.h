// Long-term validation of signed PDFs (PAdES B-LT and B-LTA): the steps
// after a signature, and the extension of a file signed earlier.
#pragma once

#include "pdfsign/longterm/tsa.h"
#include "pdfsign/longterm/validation_data.h"
#include "pdfsign/output/files.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pdfsign {

class TempOutput;

struct LongTermOptions {
    ValidationOptions network;
    /// Add a document time-stamp from this authority after the validation
    /// data, and the authority's own material after it (B-LTA).
    std::optional<std::string> archive_tsa_url;
    TsaAccount archive_tsa_account;
    /// Opens an encrypted document given to extend_signatures(); the
    /// updates are encrypted like the rest of it.
    DocumentPassword document_password;
};

/// Before anything is signed: the signer's chain is complete (issuers
/// fetched when missing) and no revocation service calls a certificate of
/// it revoked or unknown. Throws the Error collect_validation_data() throws.
void check_signer_standing(X509* certificate, const std::vector<X509*>& chain,
                           const ValidationOptions& options = {});

/// Appends to `out`, which holds a complete signed PDF, one update with the
/// validation material of the signatures whose raw /Contents bytes are
/// `signature_contents`, and with an archive authority a document
/// time-stamp and the material for its authority. Each update is checked
/// once written (it parses, the store holds every item, the time stamp
/// covers the whole file); the caller commits `out` only after this returns.
void append_long_term_data(TempOutput& out, const std::vector<std::string>& signature_contents,
                           const LongTermOptions& options);

/// Writes `input` plus validation material for every signature already in
/// it (any signer's), and optionally a document time-stamp, to `output`
/// through a checked temporary file; earlier signatures stay as they were.
/// Throws Error when the file holds no signature.
void extend_signatures(const std::filesystem::path& input, const std::filesystem::path& output,
                       const LongTermOptions& options);

} // namespace pdfsign
