// The handlers of the input cards: choosing the PDF, the certificate and its
// key, the password and the position, and the remembered certificate.
#include "main_window.h"

#include "appearance_dialog.h"
#include "failure_reason.h"
#include "first_frame.h"
#include "identity_dialog.h"
#include "keychain_identities.h"
#include "keychain.h"
#include "logging.h"
#include "mupdf_document.h"
#include "off_gui_thread.h"
#include "main_window_kit.h"
#include "position_selector.h"
#include "settings.h"
#include "signing_identities.h"
#include "translations.h"
#include "ui_seam.h"
#include "workflow_logic.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>

#include <filesystem>
#include <system_error>

namespace quillora {

using namespace window_kit;

void QuilloraApp::_toggle_password() {
    password_entry->setEchoMode(show_pass_var() ? QLineEdit::Normal : QLineEdit::Password);
}

void QuilloraApp::_select_pdf() {
    const std::vector<std::string> paths = ui_prompter().get_open_file_names(
        root.get(), t("dialog_select_pdf"),
        filters({{"dialog_pdf_files", "*.pdf"}, {"dialog_all_files", "*"}}));
    if (paths.empty())
        return;
    if (paths.size() == 1) {
        if (_unlock_document(paths.front()))
            _use_pdf(paths.front());
    } else
        open_documents(paths);
}

void QuilloraApp::_select_certificate() {
    const auto path = ui_prompter().get_open_file_name(
        root.get(), t("dialog_select_certificate"),
        filters({{"dialog_pkcs12", "*.p12 *.pfx"},
                 {"dialog_certificates", "*.crt *.cer *.pem"},
                 {"dialog_all_files", "*"}}));
    if (!path)
        return;
    _use_certificate(*path);
    if (remember_cert_var()) {
        Settings changes = Settings::object();
        changes["last_certificate_path"] = *path;
        save_settings(changes);
    }
    _update_step();
}

void QuilloraApp::_select_identity() {
    IdentityDialog dialog(root.get(), identity_chosen() ? cert_path : std::nullopt);
    const std::optional<ChosenIdentity> chosen = dialog.exec();
    if (!chosen)
        return;
    _use_identity(chosen->reference, chosen->summary);
    if (remember_cert_var()) {
        // Which certificate, never a PIN: the reference names the token by
        // its serial and the key by its CKA_ID (or the keychain certificate
        // by its SHA-256).
        Settings changes = Settings::object();
        changes["last_certificate_path"] = chosen->reference;
        save_settings(changes);
    }
    _update_step();
}

bool QuilloraApp::identity_chosen() const { return cert_path && is_identity_reference(*cert_path); }

void QuilloraApp::_use_identity(const std::string& reference, const std::string& summary) {
    cert_path = reference;
    key_path.reset();
    set_status(cert_status, q(summary), "Success.TLabel");
    // A password typed for a file is no PIN.
    password_entry->clear();
    _show_identity_mode();
}

void QuilloraApp::_show_identity_mode() {
    const bool identity = identity_chosen();
    key_label->setVisible(!identity);
    key_status->setVisible(!identity);
    key_btn->setVisible(!identity);
    // The keychain asks in the system's own prompt: nothing to type here.
    const bool keychain = identity && is_keychain_reference(*cert_path);
    pass_label->setVisible(!keychain);
    password_entry->setVisible(!keychain);
    show_checkbox->setVisible(!keychain);
    set_text(pass_label, identity ? tq("pin") : tq("password_optional"));
    password_entry->setAccessibleName(pass_label->text());
}

void QuilloraApp::_use_certificate(const std::string& path, bool stored_password) {
    const bool was_identity = identity_chosen();
    cert_path = path;
    set_status(cert_status, q(base_name(path)), "Success.TLabel");
    _show_identity_mode();
    if (was_identity)
        password_entry->clear();
    if (is_pkcs12_path(path)) {
        key_path.reset();
        set_status(key_status, tq("not_needed_p12"), "Muted.TLabel");
        key_btn->setEnabled(false);
    } else {
        key_btn->setEnabled(true);
        if (!key_path)
            set_status(key_status, tq("not_selected"), "Muted.TLabel");
    }
    if (stored_password)
        _fill_stored_password(path);
}

void QuilloraApp::_fill_stored_password(const std::string& path) {
    if (cert_path != path)
        return;
    // A password stored earlier comes back whatever the remember box says now.
    // The keychain may first ask the user to unlock it: the window keeps
    // painting meanwhile.
    if (const auto password = call_off_gui_thread([&] { return get_certificate_password(path); });
        password && !password->empty() && cert_path == path)
        password_entry->setText(q(*password));
}

void QuilloraApp::_select_key() {
    const auto path = ui_prompter().get_open_file_name(
        root.get(), t("dialog_select_key"),
        filters({{"dialog_pem_files", "*.pem *.key"}, {"dialog_all_files", "*"}}));
    if (!path)
        return;
    key_path = *path;
    set_status(key_status, q(base_name(*path)), "Success.TLabel");
    _update_step();
}

void QuilloraApp::_select_position() {
    if (!pdf_path) {
        ui_prompter().warning(root.get(), t("warning"), t("select_pdf_first"));
        return;
    }
    std::optional<SelectedPosition> chosen;
    try {
        chosen = select_signature_position(*pdf_path, root.get(), stored_signature_image());
    } catch (const MupdfError& error) {
        // Nothing has changed yet: the position chosen before stays.
        log_warning("The position picker cannot open " + *pdf_path + ": " + error.what());
        ui_prompter().warning(root.get(), t("warning"),
                              t("cannot_open_pdf", {{"filename", base_name(*pdf_path)}}) + "\n\n" +
                                  failure_reason(error.kind(), error.what(), get_language()));
        return;
    }
    if (!chosen)
        return;
    signature_position = *chosen;
    set_status(pos_status, q(position_status_text(*chosen)), "Success.TLabel");
    _update_step();
}

void QuilloraApp::_edit_appearance() {
    AppearanceDialog dialog(root.get());
    dialog.show();
}

void QuilloraApp::_on_remember_change() {
    Settings changes = Settings::object();
    changes["remember_certificate"] = remember_cert_var();
    save_settings(changes);
}

void QuilloraApp::_restore_last_certificate(const Settings& settings) {
    remember_cert_cb->setChecked(settings_bool(settings, "remember_certificate").value_or(true));
    if (!remember_cert_var())
        return;
    const auto path = settings_string(settings, "last_certificate_path");
    if (!path)
        return;
    if (is_identity_reference(*path)) {
        // The card need not be in the reader yet: it is read when signing.
        _use_identity(*path, reference_summary(*path, get_language()));
        return;
    }
    std::error_code error;
    if (!std::filesystem::is_regular_file(*path, error))
        return;
    // Nothing else is chosen yet: the window shows what choosing the file
    // would. The keychain is no part of the first frame (and may be slow to
    // answer): its password follows once the window is up.
    _use_certificate(*path, false);
    after_first_frame(root.get(), [this, path = *path] { _fill_stored_password(path); });
}

} // namespace quillora
