/*
 * Downloads and verifies the list of the lists, the pivots it needs and every national list it
 * names, replacing a cached XML copy only with a verified list that is not older. update_one()
 * handles one list: it re-verifies the kept copy, tries each address in turn, and writes
 * atomically. update_trusted_lists() runs under a static mutex. It verifies the list of the lists
 * first, fetching pivots that are not yet kept, removes unneeded pivots and no-longer-named
 * national files, then rebuilds the compact cache from whatever is now in the folder. Each list
 * ends as one report.
 */
#include "trusted_lists_update.h"

#include "logging.h"
#include "settings.h"
#include "translations.h"
#include "trusted_lists_config.h"
#include "verification_report.h"

#include "pdfsign/longterm/http.h"
#include "pdfsign/output/files.h"
#include "pdfsign/trusted_lists/lotl_chain.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace quillora {

namespace tl = pdfsign::trusted_lists;
namespace fs = std::filesystem;

namespace {

// A list that verified but is not the one asked for.
struct WrongList : std::runtime_error {
    // Carries the problem to report, which differs from the generic ListRefused path in
    // update_one().
    WrongList(ListUpdateProblem p, const std::string& message) : std::runtime_error(message), problem(p) {}
    ListUpdateProblem problem;
};

struct Fetched {
    bool ok = false;
    std::string bytes;
    ListUpdateProblem problem = ListUpdateProblem::None;
    std::string reason;
};

bool is_https(const std::string& url) {
    constexpr std::string_view https = "https://";
    return url.size() > https.size() && std::equal(https.begin(), https.end(), url.begin(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

// Lists travel over https only: a list is signed, but a plain download
// would still let anyone on the way hold back a newer one.
Fetched fetch(const std::string& url, const TrustedListsUpdateOptions& options) {
    Fetched f;
    if (!is_https(url)) {
        f.problem = ListUpdateProblem::NotHttps;
        f.reason = "trusted lists are downloaded over https only, not from " + url;
        return f;
    }
    pdfsign::HttpPostOptions http;
    http.timeout = options.timeout;
    http.max_reply_size = options.max_list_bytes;
    http.ca_file = options.ca_file;
    try {
        pdfsign::HttpReply reply = pdfsign::http_get(url, http);
        // Any status other than 200 counts as a failed download, and its body is discarded.
        if (reply.status != 200) {
            f.problem = ListUpdateProblem::Download;
            f.reason = "the server answered HTTP " + std::to_string(reply.status) + " for " + url;
            return f;
        }
        f.bytes.assign(reply.body.begin(), reply.body.end());
        f.ok = true;
    } catch (const pdfsign::HttpReplyTooLarge&) {
        f.problem = ListUpdateProblem::TooLarge;
        f.reason = url + " is larger than " + std::to_string(options.max_list_bytes) + " bytes";
    } catch (const pdfsign::HttpError& e) {
        f.problem = ListUpdateProblem::Download;
        f.reason = "the download of " + url + " failed: " + e.what();
    }
    return f;
}

std::optional<std::string> read_file_bytes(const fs::path& path) {
    std::error_code ec;
    // A missing file, a non-regular file or a read error all give nullopt, which callers treat as
    // "not kept".
    if (!fs::is_regular_file(path, ec))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in)
        return std::nullopt;
    return bytes.str();
}

struct Cached {
    std::string bytes;
    tl::TrustedList list;
};

// The copy on disk, when `read` still verifies it.
std::optional<Cached> good_cached_copy(const fs::path& path, const std::function<tl::TrustedList(const std::string&)>& read) {
    std::optional<std::string> bytes = read_file_bytes(path);
    if (!bytes)
        return std::nullopt;
    try {
        // The kept copy is verified again at the caller's `now` with the current signers, so an
        // expired copy, or one signed by a signer no longer named, is not kept. Only
        // pdfsign::Error is caught here.
        tl::TrustedList list = read(*bytes);
        return Cached{std::move(*bytes), std::move(list)};
    } catch (const pdfsign::Error& e) {
        log_info("Trusted lists: the cached " + path.filename().string() + " is no longer good: " + e.what());
        return std::nullopt;
    }
}

void write_atomically(const fs::path& path, const std::string& bytes) {
    pdfsign::TempOutput out(path);
    out.append(bytes);
    out.flush_to_disk();
    out.commit();
}

using ListRead = std::function<tl::TrustedList(const std::string& bytes)>;

// Downloads from each address in turn until one gives a list that
// `read_new` verifies and `check` accepts; then replaces the cached copy
// (still good under `read_cached`) with it unless the cached copy is newer.
// Fills `report`; returns the list now cached (new or kept).
std::optional<tl::TrustedList> update_one(const std::vector<std::string>& urls, const fs::path& file,
                                          const ListRead& read_cached, const ListRead& read_new,
                                          const TrustedListsUpdateOptions& options,
                                          const std::function<void(const tl::TrustedList&)>& check,
                                          ListUpdateReport& report) {
    // Reads the kept copy once, before any download, so the sequence comparison and the
    // equal-bytes check below use what was on disk at the start.
    std::optional<Cached> cached = good_cached_copy(file, read_cached);
    for (const std::string& url : urls) {
        report.url = url;
        Fetched f = fetch(url, options);
        // A failed download records its reason and moves on to the next address. If every address
        // fails, the last reason is the one reported.
        if (!f.ok) {
            report.problem = f.problem;
            report.reason = f.reason;
            continue;
        }
        try {
            tl::TrustedList list = read_new(f.bytes);
            check(list);
            // Only a strictly older sequence is turned away. For example, with 378 kept, an offer
            // of 377 is Older and 378 is kept, while a different 378 is written as Updated.
            if (cached && list.info.sequence < cached->list.info.sequence) {
                report.problem = ListUpdateProblem::Older;
                report.reason = "the list offered (sequence " + std::to_string(list.info.sequence) +
                                ") is older than the copy kept (sequence " + std::to_string(cached->list.info.sequence) + ")";
                continue;
            }
            // Identical bytes skip the write, so the file's size and time stay the same and the
            // compact cache's manifest still matches.
            if (cached && cached->bytes == f.bytes) {
                report.outcome = ListUpdateOutcome::Unchanged;
            } else {
                write_atomically(file, f.bytes);
                report.outcome = ListUpdateOutcome::Updated;
            }
            // Success clears whatever an earlier address left in the report.
            report.problem = ListUpdateProblem::None;
            report.refusal = tl::Refusal::None;
            report.reason.clear();
            report.sequence = list.info.sequence;
            report.next_update = list.info.next_update;
            return list;
        } catch (const tl::ListRefused& e) {
            report.problem = ListUpdateProblem::Refused;
            report.refusal = e.refusal();
            report.reason = e.what();
        } catch (const WrongList& e) {
            report.problem = e.problem;
            report.reason = e.what();
        } catch (const std::exception& e) {
            // The folder would not take the file: the cached copy stays.
            report.problem = ListUpdateProblem::Download;
            report.reason = std::string("the list could not be saved: ") + e.what();
        }
    }
    // Runs only when there was no address to try at all.
    if (urls.empty()) {
        report.problem = ListUpdateProblem::Download;
        report.reason = "the list of the lists gives no address for it";
    }
    // If a verified copy was kept, it is returned with its sequence, while the report still holds
    // the last problem. Without one, the list is Refused.
    if (cached) {
        report.outcome = ListUpdateOutcome::Kept;
        report.sequence = cached->list.info.sequence;
        report.next_update = cached->list.info.next_update;
        return std::move(cached->list);
    }
    report.outcome = ListUpdateOutcome::Refused;
    return std::nullopt;
}

std::string date_text(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

} // namespace

const char* list_update_outcome_code(ListUpdateOutcome outcome) {
    switch (outcome) {
    case ListUpdateOutcome::Updated: return "updated";
    case ListUpdateOutcome::Unchanged: return "unchanged";
    case ListUpdateOutcome::Kept: return "kept";
    case ListUpdateOutcome::Refused: return "refused";
    case ListUpdateOutcome::Removed: return "removed";
    }
    // Reached only for a value outside the enum's cases.
    return "refused";
}

TrustedListsUpdateOptions trusted_lists_update_options() { return trusted_lists_update_options(load_settings()); }

TrustedListsUpdateOptions trusted_lists_update_options(const Settings& settings) {
    TrustedListsUpdateOptions options;
    // The URL is overridden only by a non-empty setting; an unset CA file becomes "".
    if (auto url = settings_string(settings, LOTL_URL_SETTING); url && !url->empty())
        options.lotl_url = *url;
    options.ca_file = settings_string(settings, TRUSTED_LISTS_CA_SETTING).value_or("");
    tl::LotlAnchor anchor = configured_lotl_anchor(settings);
    options.lotl_fingerprints = std::move(anchor.fingerprints);
    options.official_journal = std::move(anchor.official_journal);
    options.folder = trusted_lists_folder();
    return options;
}

TrustedListsUpdate update_trusted_lists(const TrustedListsUpdateOptions& options) {
    // The window's own refresh and the menu's may overlap: one at a time, so
    // that the files of one update are never mixed with another's.
    static std::mutex running;
    // Serialises whole updates, so two updates never mix their files in the folder.
    const std::lock_guard lock(running);
    // A zero options.now means the current time.
    const std::time_t now = options.now ? options.now : std::time(nullptr);
    TrustedListsUpdate update;
    ListUpdateReport lotl_report;
    lotl_report.list_of_lists = true;
    lotl_report.territory = "EU";
    lotl_report.url = options.lotl_url;

    std::error_code ec;
    fs::create_directories(options.folder, ec);
    // Without the folder nothing can be kept, so the update ends with just the list of the lists'
    // report and no services.
    if (ec) {
        lotl_report.problem = ListUpdateProblem::Download;
        lotl_report.reason = "the folder " + options.folder.string() + " cannot be made: " + ec.message();
        update.lists.push_back(lotl_report);
        return update;
    }

    // The list of the lists through its pivots: those kept, and those it
    // names that are not kept yet, downloaded and kept once they verify.
    const tl::LotlAnchor anchor{options.lotl_fingerprints, options.official_journal};
    // For each pivot named in the given bytes, a readable kept file is used. Otherwise, when
    // `download` is true, the pivot is fetched, and a failed fetch refuses the list as a
    // PivotChain problem. It returns the sources and the newly fetched (sequence, bytes) pairs;
    // fetched sources are named by URI, kept ones by file path.
    auto kept_pivots = [&](const std::string& lotl_bytes, bool download) {
        std::vector<tl::ListSource> pivots;
        std::vector<std::pair<long long, std::string>> fetched;
        for (const tl::PivotStep& step : tl::pivots_named(lotl_bytes, anchor)) {
            const fs::path file = pivot_list_file(options.folder, step.sequence);
            if (std::optional<std::string> bytes = read_file_bytes(file)) {
                pivots.push_back({file.string(), std::move(*bytes)});
                continue;
            }
            if (!download)
                continue;
            Fetched f = fetch(step.uri, options);
            if (!f.ok)
                throw tl::ListRefused(tl::Refusal::PivotChain, "its pivot " + step.uri + " cannot be had: " + f.reason);
            fetched.emplace_back(step.sequence, f.bytes);
            pivots.push_back({step.uri, std::move(f.bytes)});
        }
        return std::make_pair(std::move(pivots), std::move(fetched));
    };
    const ListRead read_cached_lotl = [&](const std::string& bytes) {
        // The kept copy is verified with kept pivots only, so checking it never downloads
        // anything.
        return tl::read_list_of_lists(bytes, kept_pivots(bytes, false).first, anchor, now);
    };
    const ListRead read_new_lotl = [&](const std::string& bytes) {
        if (anchor.official_journal.empty()) {
            // Pins of no known notice that sign the list themselves fetch nothing.
            try {
                return tl::read_list_of_lists(bytes, {}, anchor, now);
            } catch (const tl::ListRefused& e) {
                // Only a pivot-chain refusal falls through to the pivot path. Any other refusal of
                // a directly signed list is final.
                if (e.refusal() != tl::Refusal::PivotChain)
                    throw;
            }
        }
        auto [pivots, fetched] = kept_pivots(bytes, true);
        tl::TrustedList list = tl::read_list_of_lists(bytes, pivots, anchor, now);
        // Kept before the list that needs them replaces the old one.
        for (const auto& [sequence, pivot] : fetched)
            write_atomically(pivot_list_file(options.folder, sequence), pivot);
        return list;
    };
    // The check rejects a national list served at the list of the lists' address.
    std::optional<tl::TrustedList> lotl = update_one(
        {options.lotl_url}, options.folder / LOTL_CACHE_FILE, read_cached_lotl, read_new_lotl, options,
        [](const tl::TrustedList& list) {
            if (list.info.kind != tl::ListKind::ListOfLists)
                throw tl::ListRefused(tl::Refusal::NotTrustedList, "the file is a national list, not the list of the lists");
        },
        lotl_report);
    // Pivots are pruned only when a new or unchanged list of the lists was accepted, not when the
    // old copy was merely kept. If pivots_to_follow() refuses, `needed` stays empty and every
    // pivot file is removed.
    if (lotl && lotl_report.outcome != ListUpdateOutcome::Kept) {
        // Pivots the list now kept does not need are of no more use.
        std::vector<long long> needed;
        try {
            for (const tl::PivotStep& step : tl::pivots_to_follow(lotl->info.scheme_uris, anchor, lotl->info.sequence))
                needed.push_back(step.sequence);
        } catch (const tl::ListRefused&) {
        }
        for (const fs::directory_entry& e : fs::directory_iterator(options.folder, ec)) {
            const long long sequence = tl::pivot_sequence(e.path().filename().string());
            // pivot_sequence() greater than 0 marks a pivot file; every other file is left alone
            // here.
            if (sequence > 0 && std::find(needed.begin(), needed.end(), sequence) == needed.end()) {
                std::error_code removed;
                fs::remove(e.path(), removed);
            }
        }
    }
    if (lotl)
        lotl_report.territory = lotl->info.territory;
    update.lists.push_back(lotl_report);

    if (lotl) {
        // Each territory once, with every address and signer the list of the
        // lists gives for it; its own entry (the list of the lists) left out.
        std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> territories;
        // std::map orders the territories, so national reports come after the list of the lists in
        // code order. Repeated locations are dropped; repeated certificates are not.
        for (const tl::ListPointer& p : lotl->pointers) {
            if (p.territory == lotl->info.territory)
                continue;
            auto& [urls, certificates] = territories[p.territory];
            if (!p.location.empty() && std::find(urls.begin(), urls.end(), p.location) == urls.end())
                urls.push_back(p.location);
            certificates.insert(certificates.end(), p.certificates.begin(), p.certificates.end());
        }
        for (const auto& [territory, where] : territories) {
            ListUpdateReport report;
            report.territory = territory;
            // With no address, `url` is empty, and update_one() reports that the list of the lists
            // gives none.
            report.url = where.first.empty() ? std::string() : where.first.front();
            fs::path file;
            try {
                file = national_list_file(options.folder, territory);
            } catch (const std::invalid_argument& e) {
                report.problem = ListUpdateProblem::Territory;
                report.reason = e.what();
                update.lists.push_back(report);
                continue;
            }
            const std::string expected = territory;
            // Only the certificates the list of the lists names for this territory are pinned. The
            // same read serves the kept copy and the new one, so a kept copy signed by a dropped
            // signer is no longer kept.
            const tl::SignerPins pins{{}, where.second};
            const ListRead read = [&](const std::string& bytes) { return tl::read_trusted_list(bytes, pins, now); };
            update_one(
                where.first, file, read, read, options,
                [&expected](const tl::TrustedList& list) {
                    if (list.info.kind != tl::ListKind::National)
                        throw tl::ListRefused(tl::Refusal::NotTrustedList, "the file is not a national trusted list");
                    // A correctly signed list for another territory is refused as a Territory
                    // problem rather than saved under this name.
                    if (list.info.territory != expected)
                        throw WrongList(ListUpdateProblem::Territory,
                                        "the list is for " + list.info.territory + ", not " + expected);
                },
                report);
            update.lists.push_back(report);
        }
        // Lists the list of the lists stopped naming are not trusted any more.
        for (const fs::directory_entry& e : fs::directory_iterator(options.folder, ec)) {
            const std::string name = e.path().filename().string();
            // Skips non-XML files, the list of the lists and pivots, so only national list files
            // are candidates for removal.
            if (e.path().extension() != ".xml" || name == LOTL_CACHE_FILE || tl::pivot_sequence(name) > 0)
                continue;
            const std::string territory = e.path().stem().string();
            // A territory that is still named keeps its file even when its update was refused.
            if (territories.count(territory))
                continue;
            std::error_code removed;
            fs::remove(e.path(), removed);
            ListUpdateReport report;
            report.territory = territory;
            report.outcome = ListUpdateOutcome::Removed;
            update.lists.push_back(report);
        }
    }

    // Rebuilt even when the list of the lists failed, from whatever XML is now in the folder.
    // Services are given only when the set reports some list.
    const tl::TrustedListSet set = rebuild_compact_cache(options.folder, anchor, now);
    if (!set.reports.empty())
        update.services = std::make_shared<const tl::TrustedServices>(set);
    for (const ListUpdateReport& r : update.lists)
        log_info("Trusted list " + r.territory + ": " + list_update_outcome_code(r.outcome) +
                 (r.reason.empty() ? std::string() : " - " + r.reason));
    return update;
}

std::string trusted_lists_update_text(const TrustedListsUpdate& update, std::string_view language) {
    const Translator t(language);
    std::string out;
    for (const ListUpdateReport& r : update.lists) {
        out += r.list_of_lists ? t.get("tl_update_lotl") : r.territory;
        out += ": ";
        switch (r.outcome) {
        case ListUpdateOutcome::Updated: out += t.get("tl_update_updated"); break;
        case ListUpdateOutcome::Unchanged: out += t.get("tl_update_unchanged"); break;
        case ListUpdateOutcome::Kept: out += t.get("tl_update_kept"); break;
        case ListUpdateOutcome::Refused: out += t.get("tl_update_refused"); break;
        case ListUpdateOutcome::Removed: out += t.get("tl_update_removed"); break;
        }
        // Details are shown when a sequence or a NextUpdate is known. Removed reports and lists
        // refused without a kept copy have neither.
        if (r.sequence || r.next_update)
            out += " (" + t.get("tl_update_details", {{"sequence", std::to_string(r.sequence)},
                                                      {"date", date_text(r.next_update)}}) + ")";
        std::string why;
        switch (r.problem) {
        case ListUpdateProblem::None: break;
        case ListUpdateProblem::NotHttps: why = t.get("tl_problem_not_https"); break;
        case ListUpdateProblem::Download: why = t.get("tl_problem_download"); break;
        case ListUpdateProblem::TooLarge: why = t.get("tl_problem_too_large"); break;
        case ListUpdateProblem::Refused: why = trusted_list_refusal_text(r.refusal, language); break;
        case ListUpdateProblem::Territory: why = t.get("tl_problem_territory"); break;
        case ListUpdateProblem::Older: why = t.get("tl_problem_older"); break;
        }
        // The translated reason comes first, then the technical detail in parentheses when there
        // is one.
        if (!why.empty())
            out += " - " + why + (r.reason.empty() ? std::string() : " (" + r.reason + ")");
        out += "\n";
    }
    return out;
}

} // namespace quillora
