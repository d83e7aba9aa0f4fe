// "Update trusted lists": downloads the EU list of the lists from its
// published address, the pivots it names that are not kept yet (see
// lotl_chain.h), and the national lists it points to, verifies each
// before it replaces anything, and keeps the last good copy of a list whose
// download or check fails. The copies go to trusted_lists_folder() (see
// trusted_lists_cache.h), then the compact form is made anew from them.
// Blocking and slow (the network): run it on a worker.
#pragma once

#include "settings.h"
#include "trusted_lists_cache.h"

#include "pdfsign/trusted_lists/trusted_list.h"

#include <chrono>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

/// Settings key: where the list of the lists is downloaded from.
inline constexpr const char* LOTL_URL_SETTING = "lotl_url";
inline constexpr const char* DEFAULT_LOTL_URL = "https://ec.europa.eu/tools/lotl/eu-lotl.xml";
/// Settings key: a PEM file of CA certificates the list servers' https
/// certificates are checked against instead of the system's (a company
/// proxy that inspects TLS, a mirror with a private CA). Absent: the system's.
inline constexpr const char* TRUSTED_LISTS_CA_SETTING = "trusted_lists_ca_file";

struct TrustedListsUpdateOptions {
    std::string lotl_url = DEFAULT_LOTL_URL; ///< https only
    std::vector<std::string> lotl_fingerprints;
    /// The Official Journal notice the fingerprints come from; empty: none asked.
    std::string official_journal;
    std::filesystem::path folder;
    std::chrono::seconds timeout{60};        ///< per download
    std::size_t max_list_bytes = pdfsign::trusted_lists::MAX_LIST_BYTES; ///< a longer download is refused
    /// PEM certificates https servers are checked against instead of the
    /// system's; empty: the system's.
    std::string ca_file;
    std::time_t now = 0; ///< 0: the clock
};

/// The options of the window's update: LOTL_URL_SETTING (else the default),
/// TRUSTED_LISTS_CA_SETTING, configured_lotl_anchor(),
/// trusted_lists_folder(). Throws
/// std::runtime_error when the shipped fingerprint file is damaged.
TrustedListsUpdateOptions trusted_lists_update_options();
/// The same with the settings as already read.
TrustedListsUpdateOptions trusted_lists_update_options(const Settings& settings);

enum class ListUpdateOutcome {
    Updated,   ///< a new verified copy replaced the cached one (or is the first)
    Unchanged, ///< the copy downloaded is the one cached
    Kept,      ///< the download or its check failed; the last good copy stays
    Refused,   ///< the download or its check failed and no good copy is cached
    Removed,   ///< the list of the lists no longer names this list: its copy is gone
};
const char* list_update_outcome_code(ListUpdateOutcome outcome); ///< "updated", "unchanged", ...

/// What went wrong with a download, when something did.
enum class ListUpdateProblem {
    None,
    NotHttps,   ///< the address is not https
    Download,   ///< no connection, time-out, TLS, an HTTP status other than 200
    TooLarge,   ///< longer than max_list_bytes
    Refused,    ///< the list itself was refused: see `refusal`
    Territory,  ///< signed by the right key, but for another territory
    Older,      ///< an older sequence number than the copy cached
};

struct ListUpdateReport {
    bool list_of_lists = false;
    std::string territory; ///< "EU" for the list of the lists when known
    std::string url;
    ListUpdateOutcome outcome = ListUpdateOutcome::Refused;
    ListUpdateProblem problem = ListUpdateProblem::None;
    pdfsign::trusted_lists::Refusal refusal = pdfsign::trusted_lists::Refusal::None;
    std::string reason;           ///< English detail; empty when Updated or Unchanged
    long long sequence = 0;       ///< of the copy now cached; 0 when none
    std::time_t next_update = 0;  ///< of the copy now cached; 0 when none
};

struct TrustedListsUpdate {
    std::vector<ListUpdateReport> lists; ///< the list of the lists first, then by territory
    /// The cache as it stands after the update, loaded (null when empty).
    std::shared_ptr<const pdfsign::trusted_lists::TrustedServices> services;
};

/// Runs the update; one at a time in a process (a second waits). Never
/// throws for the network or what it serves; every list's fate is in the
/// report. Files are replaced atomically, and only by
/// a copy that verified.
TrustedListsUpdate update_trusted_lists(const TrustedListsUpdateOptions& options);

/// The report for people, one line per list, in `language` ("en", "cs"):
///   "CZ: updated (sequence 42, next update 2027-01-14)"
///   "SK: kept the last good copy - the download failed: ... "
std::string trusted_lists_update_text(const TrustedListsUpdate& update, std::string_view language);

} // namespace quillora
