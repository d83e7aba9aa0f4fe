/*
 * Remembers, under a mutex, the outcome of the last update this process ran, and turns the
 * verification's list reports plus that outcome into the status text. The text walks the reports
 * twice: first to gather the used pivots, then to write one line per non-pivot report. After that
 * it keeps only the lines of the last update's text whose report carries a reason.
 */
#include "trusted_lists_status.h"

#include "translations.h"
#include "trusted_lists_cache.h"
#include "verification_report.h"

#include "pdfsign/crypto/ossl.h"

#include <mutex>

namespace quillora {

namespace tl = pdfsign::trusted_lists;

namespace {

std::mutex last_mutex;
std::optional<LastListsUpdate> last_update;

// Formats a time in UTC to the minute; for example, 0 gives "1970-01-01 00:00 UTC".
std::string minute(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M UTC", &tm);
    return buf;
}

} // namespace

bool window_should_refresh_lists(bool auto_update, bool have_pins, const tl::TrustedServices* kept, std::time_t now) {
    return auto_update && have_pins && trusted_lists_stale(kept, now);
}

void remember_trusted_lists_update(LastListsUpdate last) {
    std::lock_guard lock(last_mutex);
    last_update = std::move(last);
}

std::optional<LastListsUpdate> last_trusted_lists_update() {
    std::lock_guard lock(last_mutex);
    // Returns a copy, so the caller reads it without holding the lock.
    return last_update;
}

std::string trusted_lists_status_text(const std::vector<tl::ListReport>& reports, const std::optional<LastListsUpdate>& last,
                                      std::string_view language, std::time_t now) {
    const Translator t(language);
    std::string out = t.get("tl_status_title") + "\n";
    // Pivots are gathered first so they can be appended to the list of the lists' line whatever
    // order the reports come in.
    std::vector<long long> pivots;
    for (const tl::ListReport& r : reports)
        if (r.pivot && r.used)
            pivots.push_back(r.sequence);
    bool any = false;
    for (const tl::ListReport& r : reports) {
        // Pivots get no line of their own. `any` stays false only when no non-pivot report exists.
        if (r.pivot)
            continue;
        any = true;
        out += "  " + (r.kind == tl::ListKind::ListOfLists ? t.get("tl_update_lotl") : r.territory) + ": ";
        if (!r.used) {
            out += t.get("tl_update_refused") + " - " + trusted_list_refusal_text(r.refusal, language) +
                   (r.problem.empty() ? std::string() : " (" + r.problem + ")") + "\n";
            continue;
        }
        // An issue time of 0 is shown as "?".
        out += t.get("tl_status_used", {{"sequence", std::to_string(r.sequence)}, {"date", r.issued ? pdfsign::utc_text(r.issued, false) : "?"}});
        // A NextUpdate strictly before `now` shows the stale text with that date; otherwise the
        // next-update text is shown.
        out += ", " + (r.next_update < now ? t.get("tl_status_stale", {{"date", pdfsign::utc_text(r.next_update, false)}})
                                          : t.get("tl_status_next", {{"date", pdfsign::utc_text(r.next_update, false)}}));
        if (r.kind == tl::ListKind::ListOfLists && !pivots.empty()) {
            std::string list;
            for (long long p : pivots)
                list += (list.empty() ? "" : ", ") + std::to_string(p);
            out += ", " + t.get("tl_status_pivots", {{"pivots", list}});
        }
        out += "\n";
    }
    if (!any)
        out += "  " + t.get("tl_status_none") + "\n";
    if (last) {
        // Only what went wrong: the lines above already say what is in use.
        std::string problems;
        if (!last->error.empty())
            problems += "  " + last->error + "\n";
        const std::string text = trusted_lists_update_text(last->update, language);
        std::size_t at = 0;
        std::size_t index = 0;
        // The update text has one line per entry of update.lists, in the same order, so `index`
        // pairs each line with its report. For example, with lists [EU with no reason, CZ with a
        // reason, SK with no reason], only CZ's line is kept.
        while (at < text.size()) {
            const std::size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (index < last->update.lists.size() && !last->update.lists[index].reason.empty())
                problems += "  " + line + "\n";
            ++index;
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
        // When nothing went wrong, the "ok" text follows the date on the same line; otherwise the
        // problem lines follow, one per line.
        out += t.get("tl_status_last_update", {{"date", minute(last->finished)}}) +
               (problems.empty() ? " " + t.get("tl_status_last_ok") + "\n" : "\n" + problems);
    }
    return out;
}

} // namespace quillora
