// The EU trusted lists the window and the command line verify with: the
// copies "Update trusted lists" downloaded and verified, kept in a folder
// beside the settings file, together with their verified services in the
// compact form, so that loading them at the first verification needs no XML.
//
// The folder holds "lotl.xml" (the list of the lists), "pivot-<N>.xml" for
// each pivot followed from the pins to its signers, "<TERRITORY>.xml" for
// each national list, and "verified.bin": a header naming the pins (and
// their Official Journal notice) and each XML file's size and time it was
// written, then serialise()'s bytes of the set verified from exactly those
// files.
#pragma once

#include "pdfsign/trusted_lists/qualification.h"
#include "pdfsign/trusted_lists/trusted_list.h"

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quillora {

inline constexpr const char* LOTL_CACHE_FILE = "lotl.xml";
inline constexpr const char* COMPACT_CACHE_FILE = "verified.bin";

/// Beside the settings file: ".quillora_trusted_lists".
std::filesystem::path trusted_lists_folder();

/// Where the pivot with `sequence` is kept in `folder`: "pivot-378.xml".
std::filesystem::path pivot_list_file(const std::filesystem::path& folder, long long sequence);

/// Where a national list of `territory` is kept in `folder`: "CZ.xml".
/// Throws std::invalid_argument for anything but two or three capital
/// letters (a territory read from a list never names a path).
std::filesystem::path national_list_file(const std::filesystem::path& folder, const std::string& territory);

/// The XML lists in `folder` as sources for load_trusted_lists(): the list
/// of the lists first, then the national lists by name. A file that cannot
/// be read is left out.
std::vector<pdfsign::trusted_lists::ListSource> cached_list_sources(const std::filesystem::path& folder);

/// Verifies the XML lists in `folder` from `anchor` at `now` and
/// writes the compact form of the result (atomically). Returns the set.
/// Writing is best effort: a folder that cannot take the file only costs
/// the next start the XML path.
pdfsign::trusted_lists::TrustedListSet rebuild_compact_cache(const std::filesystem::path& folder,
                                                             const pdfsign::trusted_lists::LotlAnchor& anchor,
                                                             std::time_t now);

enum class CacheSource {
    Empty,   ///< the folder holds no list
    Compact, ///< read from verified.bin
    Xml,     ///< verified from the XML files (verified.bin was missing, damaged or stale)
};

struct CachedLists {
    std::shared_ptr<const pdfsign::trusted_lists::TrustedServices> services; ///< null when Empty
    CacheSource source = CacheSource::Empty;
};

/// The cached lists of `folder`: verified.bin when it was made from the XML
/// files as they are, from the same anchor, and no list it used has
/// expired by `now`; otherwise the XML files verified again (and verified.bin
/// written anew). Never throws for the folder's content.
CachedLists load_cached_lists(const std::filesystem::path& folder, const pdfsign::trusted_lists::LotlAnchor& anchor,
                              std::time_t now);

/// Whether lists should be downloaded anew: no list of the lists is used,
/// or a list used (pivots aside: they expire by design) or refused for its
/// age is past its NextUpdate at `now`. True for a null `services`.
bool trusted_lists_stale(const pdfsign::trusted_lists::TrustedServices* services, std::time_t now);

/// The process's cached lists: on the first call, load_cached_lists() of
/// trusted_lists_folder() from configured_lotl_anchor(), on the
/// calling thread (so call it from a worker, never the GUI thread); later
/// calls share that. Null when nothing is cached or loading failed (logged).
std::shared_ptr<const pdfsign::trusted_lists::TrustedServices> shared_trusted_lists();
/// The same, loaded (on the first call) with `anchor`.
std::shared_ptr<const pdfsign::trusted_lists::TrustedServices>
shared_trusted_lists(const pdfsign::trusted_lists::LotlAnchor& anchor);

/// Replaces what shared_trusted_lists() gives, after an update.
void set_shared_trusted_lists(std::shared_ptr<const pdfsign::trusted_lists::TrustedServices> services);

} // namespace quillora
