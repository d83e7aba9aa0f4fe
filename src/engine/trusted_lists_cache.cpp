/*
 * Keeps the verified trusted lists on disk and in memory for the process. The XML copies in the
 * folder are read as sources, verified by load_trusted_lists() and written behind a manifest
 * header as the compact file. load_cached_lists() rebuilds that header from the folder and the
 * anchor, and takes the compact file only when its first bytes match the header exactly and no
 * used list has expired; otherwise it verifies the XML again. The process shares one result
 * through a pointer guarded by a mutex, loaded at most once unless set_shared_trusted_lists()
 * replaces it after an update.
 */
#include "trusted_lists_cache.h"

#include "logging.h"
#include "settings.h"
#include "trusted_lists_config.h"

#include "pdfsign/output/files.h"
#include "pdfsign/trusted_lists/compact_form.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace quillora {

namespace tl = pdfsign::trusted_lists;
namespace fs = std::filesystem;

namespace {

// Every manifest starts with this and ends with HEADER_END, so a compact file that lacks this
// prefix never matches a fresh manifest.
constexpr std::string_view HEADER_MAGIC = "QUILLORA-TL-CACHE 1\n";
constexpr std::string_view HEADER_END = "end\n";

// What the compact form was made from: the pins and each XML file as it
// was on disk. A file replaced since (by an update, or by hand) has another
// size or time, and a changed pin set another digest, so the XML is read
// again rather than trusting a verdict made on something else.
std::string manifest(const fs::path& folder, const tl::LotlAnchor& anchor) {
    // Pins are normalised, sorted and deduplicated before hashing, so the same set given in
    // another order or twice gives the same digest. For example, pins that normalise to "b", "a"
    // and "a" under notice "J" are hashed as "J\na,b,".
    std::vector<std::string> pins;
    for (const std::string& f : anchor.fingerprints)
        pins.push_back(tl::normalise_fingerprint(f));
    std::sort(pins.begin(), pins.end());
    pins.erase(std::unique(pins.begin(), pins.end()), pins.end());
    std::string joined = anchor.official_journal + "\n";
    for (const std::string& p : pins)
        joined += p + ",";
    std::string out(HEADER_MAGIC);
    out += "pins " + tl::sha256_hex(joined) + "\n";
    std::vector<std::string> lines;
    std::error_code ec;
    // A folder that cannot be listed leaves ec set and adds no file line. The compact file does
    // not end in ".xml", so it never describes itself. Size and write time go in as decimal text,
    // the time as the file clock's tick count.
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
        if (e.path().extension() != ".xml" || !e.is_regular_file(ec))
            continue;
        const auto size = e.file_size(ec);
        const auto written = e.last_write_time(ec).time_since_epoch().count();
        lines.push_back("file " + e.path().filename().string() + " " + std::to_string(size) + " " +
                        std::to_string(written) + "\n");
    }
    // Directory order is unspecified, so the lines are sorted to make the same files always give
    // the same header.
    std::sort(lines.begin(), lines.end());
    for (const std::string& l : lines)
        out += l;
    out += HEADER_END;
    return out;
}

// Throws when the size cannot be had. A file larger than `limit` yields limit + 1 spaces without
// being read, so its length still exceeds the limit, and its bytes match no manifest because a
// manifest starts with HEADER_MAGIC.
std::string read_whole(const fs::path& path, std::size_t limit) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec)
        throw std::runtime_error("cannot read " + path.string());
    // Over the limit: a stand-in of the same verdict, without reading it all.
    if (size > limit)
        return std::string(limit + 1, ' ');
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // Only a stream that failed to open or read makes this throw; its message names the path.
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return bytes.str();
}

// Pivots are left out because they expire by design, and refused lists are left out because they
// were not used. The comparison is strict: a list whose NextUpdate equals `now` still counts as
// current.
bool any_used_list_expired(const tl::TrustedListSet& set, std::time_t now) {
    return std::any_of(set.reports.begin(), set.reports.end(),
                       [&](const tl::ListReport& r) { return r.used && !r.pivot && r.next_update < now; });
}

// Once shared_loaded is set, a null shared_services means "no lists", not "not loaded yet". All
// three values are read and written only under shared_mutex.
std::mutex shared_mutex;
bool shared_loaded = false;
std::shared_ptr<const tl::TrustedServices> shared_services;

} // namespace

fs::path trusted_lists_folder() { return settings_file().parent_path() / ".quillora_trusted_lists"; }

fs::path pivot_list_file(const fs::path& folder, long long sequence) {
    return folder / ("pivot-" + std::to_string(sequence) + ".xml");
}

fs::path national_list_file(const fs::path& folder, const std::string& territory) {
    // For example, "CZ" gives folder/CZ.xml, and "EUR" is accepted, while "cz", "C", "CZEC" and
    // "../CZ" throw. The size check also catches the empty string, which all_of accepts.
    const bool letters = std::all_of(territory.begin(), territory.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (!letters || territory.size() < 2 || territory.size() > 3)
        throw std::invalid_argument("not a territory code: " + territory);
    return folder / (territory + ".xml");
}

std::vector<tl::ListSource> cached_list_sources(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".xml" && e.is_regular_file(ec))
            files.push_back(e.path());
    // The list of the lists sorts first, then the others by path. For {SK.xml, pivot-378.xml,
    // lotl.xml, CZ.xml} the order is lotl.xml, CZ.xml, SK.xml, pivot-378.xml, because capital
    // letters sort before lowercase ones.
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        const bool a_lotl = a.filename() == LOTL_CACHE_FILE, b_lotl = b.filename() == LOTL_CACHE_FILE;
        return a_lotl != b_lotl ? a_lotl : a < b;
    });
    std::vector<tl::ListSource> sources;
    // A file that cannot be read is logged and skipped, so one bad file does not stop the others
    // from loading.
    for (const fs::path& f : files) {
        try {
            sources.push_back({f.string(), read_whole(f, tl::MAX_LIST_BYTES)});
        } catch (const std::exception& e) {
            log_warning(std::string("Trusted lists: ") + e.what());
        }
    }
    return sources;
}

tl::TrustedListSet rebuild_compact_cache(const fs::path& folder, const tl::LotlAnchor& anchor, std::time_t now) {
    // The manifest first: a file replaced while this reads makes the cache
    // stale (read again next time), never wrongly fresh.
    const std::string header = manifest(folder, anchor);
    // Errors from load_trusted_lists() propagate to the caller. Only the write below is guarded.
    tl::TrustedListSet set = tl::load_trusted_lists(cached_list_sources(folder), anchor, now);
    try {
        // The bytes are flushed to disk before commit, so the file that replaces verified.bin is
        // complete. A write failure keeps the verified set and costs only the XML path on the next
        // load.
        pdfsign::TempOutput out(folder / COMPACT_CACHE_FILE);
        out.append(header);
        out.append(tl::serialise(set));
        out.flush_to_disk();
        out.commit();
    } catch (const std::exception& e) {
        log_warning(std::string("Trusted lists: the compact form could not be written: ") + e.what());
    }
    return set;
}

CachedLists load_cached_lists(const fs::path& folder, const tl::LotlAnchor& anchor, std::time_t now) {
    CachedLists out;
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return out;
    const std::string header = manifest(folder, anchor);
    // Each file line follows a newline in the manifest. Without any ".xml" file there is nothing
    // to verify, so verified.bin is not even opened.
    if (header.find("\nfile ") == std::string::npos)
        return out;
    try {
        // 256 << 20 is 268435456 bytes (256 MiB). A larger compact file fails the comparison below
        // and falls through to the XML path.
        const std::string bytes = read_whole(folder / COMPACT_CACHE_FILE, std::size_t{256} << 20);
        // A file shorter than the header, or one made from other files or pins, differs here.
        // deserialise() sees only the bytes after the header.
        if (bytes.compare(0, header.size(), header) == 0) {
            tl::TrustedListSet set = tl::deserialise(std::string_view(bytes).substr(header.size()));
            // An expired used list sends the load to the XML path, where verification at `now`
            // decides about that list anew.
            if (!any_used_list_expired(set, now)) {
                out.services = std::make_shared<const tl::TrustedServices>(std::move(set));
                out.source = CacheSource::Compact;
                return out;
            }
        }
    } catch (const std::exception& e) {
        log_info(std::string("Trusted lists: the compact form is not usable, reading the lists: ") + e.what());
    }
    try {
        out.services = std::make_shared<const tl::TrustedServices>(rebuild_compact_cache(folder, anchor, now));
        out.source = CacheSource::Xml;
    } catch (const std::exception& e) {
        log_warning(std::string("Trusted lists: the cached lists cannot be read: ") + e.what());
        // Any failure of the XML path resets the result to Empty with null services.
        out = {};
    }
    return out;
}

// Stale when no list of the lists was used, when a used non-pivot list is past its NextUpdate, or
// when any list was refused as Expired. For example, a set whose only used list is CZ (no list of
// the lists) is stale even if CZ is current.
bool trusted_lists_stale(const tl::TrustedServices* services, std::time_t now) {
    if (!services)
        return true;
    const auto& reports = services->lists().reports;
    const bool lotl_used = std::any_of(reports.begin(), reports.end(), [](const tl::ListReport& r) {
        return r.used && !r.pivot && r.kind == tl::ListKind::ListOfLists;
    });
    return !lotl_used || any_used_list_expired(services->lists(), now) ||
           std::any_of(reports.begin(), reports.end(), [](const tl::ListReport& r) { return r.refusal == tl::Refusal::Expired; });
}

// The first check is made under the lock. The anchor is then built without the lock, since
// configured_lotl_anchor() reads the settings and the shipped file. The overload checks again, so
// two threads racing here both build an anchor but only one of them loads.
std::shared_ptr<const tl::TrustedServices> shared_trusted_lists() {
    {
        std::lock_guard lock(shared_mutex);
        if (shared_loaded)
            return shared_services;
    }
    return shared_trusted_lists(configured_lotl_anchor());
}

std::shared_ptr<const tl::TrustedServices> shared_trusted_lists(const tl::LotlAnchor& anchor) {
    std::lock_guard lock(shared_mutex);
    // shared_loaded is set before loading, so a failed load is not retried. Loading holds the
    // lock, so concurrent callers wait and then all receive the same pointer.
    if (!shared_loaded) {
        shared_loaded = true;
        try {
            const CachedLists cached = load_cached_lists(trusted_lists_folder(), anchor, std::time(nullptr));
            shared_services = cached.services;
        } catch (const std::exception& e) {
            // A damaged fingerprint file: verify without lists, say why once.
            log_warning(std::string("Trusted lists are not used: ") + e.what());
        }
    }
    return shared_services;
}

// Marks the state as loaded, so later calls return `services` and never read the folder, even when
// `services` is null.
void set_shared_trusted_lists(std::shared_ptr<const tl::TrustedServices> services) {
    std::lock_guard lock(shared_mutex);
    shared_loaded = true;
    shared_services = std::move(services);
}

} // namespace quillora
