// The time-stamp authority choice of the window: the catalogue's authorities
// plus "Other..." for one of the user's own, remembered across starts.
#include "main_window.h"

#include "keychain.h"
#include "logging.h"
#include "main_window_kit.h"
#include "off_gui_thread.h"
#include "settings.h"
#include "translations.h"
#include "tsa_account_dialog.h"

#include <QComboBox>
#include <QMainWindow>

namespace quillora {

using namespace window_kit;

namespace {

// A password left behind under an address or user name no longer in use
// would be a secret kept for nothing.
void forget_replaced(const std::optional<OwnTsa>& before, const OwnTsa& now) {
    if (before && !before->user.empty() && !(*before == now))
        call_off_gui_thread([&] { forget_tsa_password(before->url, before->user); });
}

} // namespace

bool QuilloraApp::own_tsa_chosen() const {
    return tsa_combo->count() > 0 && tsa_combo->currentIndex() == tsa_combo->count() - 1;
}

void QuilloraApp::_set_up_tsa_choice(const Settings& settings) {
    tsa_combo->addItem(tq("tsa_other"));
    const int own_index = tsa_combo->count() - 1;

    own_tsa = own_tsa_from_settings(settings);
    const std::string choice = remembered_tsa_choice(settings);
    if (choice == OWN_TSA_CHOICE)
        tsa_combo->setCurrentIndex(own_index);
    else
        tsa_combo->setCurrentText(q(choice));
    tsa_standing_index_ = tsa_combo->currentIndex();

    QObject::connect(tsa_combo, &QComboBox::currentIndexChanged, root.get(),
                     [this](int) { _update_ltv_option(); });
    // activated, not currentIndexChanged: only the user's own choice is
    // remembered, and choosing "Other..." again opens the dialog again.
    QObject::connect(tsa_combo, &QComboBox::activated, root.get(), [this, own_index](int index) {
        if (index == own_index) {
            _edit_own_tsa();
            return;
        }
        tsa_standing_index_ = index;
        Settings changes = Settings::object();
        changes[TSA_CHOICE_SETTINGS_KEY] = tsa_combo->itemText(index).toStdString();
        save_settings(changes);
    });
}

void QuilloraApp::_edit_own_tsa() {
    std::string password;
    if (own_tsa && !own_tsa->user.empty()) {
        pdfsign::TsaAccount kept = _own_tsa_account();
        password = kept.password;
    }
    TsaAccountDialog dialog(root.get(), own_tsa, std::move(password));
    std::optional<OwnTsaAnswer> answer = dialog.exec();
    if (!answer) {
        tsa_combo->setCurrentIndex(tsa_standing_index_);
        return;
    }

    const std::optional<OwnTsa> before = own_tsa;
    own_tsa = answer->own;
    save_settings(own_tsa_settings(answer->own));
    session_tsa_account_ = {};
    session_tsa_url_.clear();
    if (!answer->own.user.empty()) {
        // The keychain may ask the user to unlock it first.
        const bool kept = call_off_gui_thread(
            [&] { return save_tsa_password(answer->own.url, answer->own.user, answer->account.password); });
        if (!kept) {
            log_warning("The keychain did not take the time-stamp account's password: it is kept "
                        "until the window closes");
            session_tsa_account_ = answer->account;
            session_tsa_url_ = answer->own.url;
        }
    }
    forget_replaced(before, answer->own);
    tsa_combo->setCurrentIndex(tsa_combo->count() - 1);
    tsa_standing_index_ = tsa_combo->currentIndex();
    log_info("Time-stamp authority of the user's own: " + answer->own.url +
             (answer->own.user.empty() ? std::string(" (no account)") : " (user " + answer->own.user + ")"));
    _update_ltv_option();
}

pdfsign::TsaAccount QuilloraApp::_own_tsa_account() {
    pdfsign::TsaAccount account;
    if (!own_tsa || own_tsa->user.empty())
        return account;
    if (session_tsa_url_ == own_tsa->url && session_tsa_account_.user == own_tsa->user)
        return session_tsa_account_;
    account.user = own_tsa->user;
    std::optional<std::string> password =
        call_off_gui_thread([&] { return get_tsa_password(own_tsa->url, own_tsa->user); });
    if (password) {
        account.password = *password;
        pdfsign::secure_wipe(*password);
    } else {
        // The authority will say that it wants the password; the run reports it.
        log_warning("No password is kept for the time-stamp account " + own_tsa->user + " at " + own_tsa->url);
    }
    return account;
}

} // namespace quillora
