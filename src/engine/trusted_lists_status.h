// What the window knows about the EU trusted lists it verifies with, for the
// refresh it makes by itself and for the signatures dialog: whether the kept
// lists want refreshing, the outcome of the last update this process made,
// and a few lines for people on which lists were used, when they were
// issued, when they go stale, or why they were refused.
#pragma once

#include "trusted_lists_update.h"

#include "pdfsign/trusted_lists/qualification.h"
#include "pdfsign/trusted_lists/trusted_list.h"

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

/// Settings key: true (the default) lets the window refresh missing or
/// stale lists by itself after its first frame; false leaves it to "Update
/// trusted lists".
inline constexpr const char* TRUSTED_LISTS_AUTO_UPDATE_SETTING = "trusted_lists_auto_update";

/// Whether the window refreshes by itself: the setting allows it, there are
/// pins to check a list of the lists with (without them no download could
/// be used), and trusted_lists_stale() says the kept lists want it.
bool window_should_refresh_lists(bool auto_update, bool have_pins,
                                 const pdfsign::trusted_lists::TrustedServices* kept, std::time_t now);

/// The last update this process ran (the menu's, the window's own, or
/// quillora-sign's), and when it ended; thread-safe.
struct LastListsUpdate {
    TrustedListsUpdate update;
    std::time_t finished = 0;
    std::string error; ///< an update that could not run at all
};
void remember_trusted_lists_update(LastListsUpdate last);
std::optional<LastListsUpdate> last_trusted_lists_update();

/// The lines the signatures dialog shows in `language` ("en", "cs"), from
/// the lists the verification used (`reports`) and the last update:
///   "EU trusted lists: none kept yet" (no report at all)
///   "CZ: used, issued 2026-08-09, next update 2027-02-07"
///   "SK: used, issued 2026-08-17, STALE since 2026-12-30"
///   "EU list of the lists: refused - <why> (<detail>)"
///   "Last update 2026-12-15 07:00 UTC: SK: kept the last good copy - the download failed (...)"
/// Pivots are named once, on the list of the lists' line.
std::string trusted_lists_status_text(const std::vector<pdfsign::trusted_lists::ListReport>& reports,
                                      const std::optional<LastListsUpdate>& last, std::string_view language,
                                      std::time_t now);

} // namespace quillora
