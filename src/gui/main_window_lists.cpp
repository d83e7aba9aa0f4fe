// The window keeps the EU trusted lists fresh by itself: after the first
// frame (the window shows at once), a worker looks at the kept lists and,
// when they are missing or past their NextUpdate, runs the same update as
// "Update trusted lists". A failure is quiet: the last good copies stay, and
// the signatures dialog says what was used and what went wrong.
#include "main_window.h"

#include "first_frame.h"
#include "logging.h"
#include "settings.h"
#include "signature_check.h"
#include "trusted_lists_cache.h"
#include "trusted_lists_config.h"
#include "trusted_lists_status.h"
#include "trusted_lists_update.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QMetaObject>

#include <ctime>
#include <exception>

namespace quillora {

void QuilloraApp::_refresh_trusted_lists_when_stale(const Settings& settings) {
    // From the settings the window started with: the start reads them once.
    const bool wanted = settings_bool(settings, TRUSTED_LISTS_AUTO_UPDATE_SETTING).value_or(true);
    after_first_frame(root.get(), [link = std::weak_ptr<SigningLink>(signing_link_), wanted, settings] {
        if (!wanted) {
            if (const auto alive = link.lock(); alive && alive->app->trusted_lists_refreshed_hook)
                alive->app->trusted_lists_refreshed_hook(false);
            return;
        }
        start_counted_worker([link, settings] {
            bool ran = false;
            try {
                TrustedListsUpdateOptions options = trusted_lists_update_options(settings);
                // Without pins no list of the lists could be used: nothing to fetch.
                const bool have_pins = !options.lotl_fingerprints.empty();
                // Loads the kept lists for every later check too.
                const auto kept =
                    have_pins ? shared_trusted_lists({options.lotl_fingerprints, options.official_journal}) : nullptr;
                if (window_should_refresh_lists(true, have_pins, kept.get(), std::time(nullptr))) {
                    ran = true;
                    log_info("Trusted lists are missing or out of date: refreshing them");
                    TrustedListsUpdate update = update_trusted_lists(options);
                    set_shared_trusted_lists(update.services);
                    remember_trusted_lists_update({std::move(update), std::time(nullptr), {}});
                }
            } catch (const std::exception& e) {
                log_warning(std::string("Trusted lists could not be refreshed: ") + e.what());
                remember_trusted_lists_update({{}, std::time(nullptr), e.what()});
                ran = true;
            }
            if (QCoreApplication* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    app,
                    [link, ran] {
                        const auto alive = link.lock();
                        if (!alive)
                            return;
                        if (ran && alive->app->pdf_path)
                            alive->app->_check_signatures();
                        if (alive->app->trusted_lists_refreshed_hook)
                            alive->app->trusted_lists_refreshed_hook(ran);
                    },
                    Qt::QueuedConnection);
        });
    });
}

} // namespace quillora
