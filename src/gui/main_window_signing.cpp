// A signing run from the window: the request it takes from the controls, the
// worker it runs on, and the boxes that report how it ended.
#include "main_window.h"

#include "announce.h"

#include "appearance_dialog.h"
#include "compat.h"
#include "desktop_seam.h"
#include "document_password_dialog.h"
#include "failure_reason.h"
#include "keychain.h"
#include "logging.h"
#include "long_term_choice.h"
#include "main_window_kit.h"
#include "off_gui_thread.h"
#include "output_name.h"
#include "pin_prompt.h"
#include "signing_identities.h"
#include "signature_check.h"
#include "signatures_overview.h"
#include "signing_worker.h"
#include "translations.h"
#include "ui_seam.h"

#include "pdfsign/stamp/stamp_image.h"

#include <QLabel>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>

#include <filesystem>
#include <system_error>

namespace quillora {

using namespace window_kit;

namespace {

TsaLookup& tsa_lookup() {
    static TsaLookup lookup;
    return lookup;
}

std::optional<std::string> lookup_tsa_endpoint(const std::string& display_name) {
    if (const TsaLookup& override_lookup = tsa_lookup())
        return override_lookup(display_name);
    return tsa_endpoint(display_name);
}

} // namespace

TsaLookup set_tsa_lookup(TsaLookup lookup) {
    TsaLookup previous = std::move(tsa_lookup());
    tsa_lookup() = std::move(lookup);
    return previous;
}

std::optional<std::string> QuilloraApp::_chosen_tsa_url() const {
    if (own_tsa_chosen())
        return own_tsa ? std::optional<std::string>(own_tsa->url) : std::nullopt;
    return lookup_tsa_endpoint(tsa_var());
}

void QuilloraApp::_update_ltv_option() {
    ltv_checkbox->setEnabled(long_term_available(_chosen_tsa_url()));
}

void QuilloraApp::_fill_signer_setup(SignerSetup& setup, std::string& password,
                                     const std::optional<std::string>& image) {
    setup.cert_path = *cert_path;
    setup.key_path = key_path;
    setup.password = password;
    wipe_string(password);
    setup.tsa_url = _chosen_tsa_url();
    if (setup.tsa_url && own_tsa_chosen())
        setup.tsa_account = _own_tsa_account();
    setup.position = SignaturePosition{signature_position->page,          signature_position->x,
                                       signature_position->y,             signature_position->width,
                                       signature_position->height,        signature_position->field_name,
                                       signature_position->page_from_end};
    setup.lock_document = lock_doc_var();
    setup.long_term = ltv_var() && !skip_long_term_once_;
    skip_long_term_once_ = false;
    setup.language = get_language();
    setup.stamp_image = image;
    setup.claims = stored_signature_claims();
    setup.document_password = held_document_password(*pdf_path);
    if (identity_chosen()) {
        setup.pkcs11_modules = configured_pkcs11_modules();
        setup.pin_prompt = worker_pin_prompt(root.get(), setup.language);
    }
}

void QuilloraApp::_sign_pdf() {
    // The button is only enabled when everything is chosen; Return and a
    // scripted click can still arrive here, so check again.
    if (!pdf_path || !cert_path || !signature_position)
        return;
    // A signature image that cannot be read stops the run before it starts.
    const std::optional<std::string> image = stored_signature_image();
    if (image) {
        try {
            (void)pdfsign::load_stamp_image(*image);
        } catch (const pdfsign::Error& error) {
            log_error("Signature image: " + std::string(error.what()));
            ui_prompter().error(root.get(), t("error"),
                                signing_failure_text(error.kind(), error.what(), get_language()) + "\n\n" +
                                    *image);
            return;
        }
    }
    // Countersigning a document whose signature does not hold is the user's
    // call, made knowingly; nothing is written when they decline.
    if (pdf_paths.size() <= 1 && !_confirm_signing_over_existing_signatures())
        return;
    std::string password = password_text(password_entry);
    if (pdf_paths.size() > 1) {
        _sign_batch(std::move(password), image);
        return;
    }
    const std::filesystem::path output = signed_output_path(*pdf_path);

    std::error_code error;
    if (std::filesystem::exists(output, error)) {
        const bool overwrite = ui_prompter().question(
            root.get(), t("file_exists"),
            t("file_exists_overwrite", {{"filename", output.filename().string()}}));
        if (!overwrite) {
            wipe_string(password);
            return;
        }
    }

    sign_btn->setEnabled(false);
    _show_progress();
    set_status_var(t("signing"));

    auto request = std::make_unique<SigningRequest>();
    request->input_path = *pdf_path;
    request->output_path = output.string();
    _fill_signer_setup(*request, password, image);

    start_signing_worker(std::move(request),
                         [link = std::weak_ptr<SigningLink>(signing_link_)](
                             const SigningOutcome& outcome) {
                             if (const auto alive = link.lock())
                                 alive->app->_deliver_outcome(outcome);
                         });
}

void QuilloraApp::_deliver_outcome(const SigningOutcome& outcome) {
    if (outcome.signed_ok) {
        _sign_complete(true, outcome.output_path, outcome.timestamp_requested);
    } else if (outcome.error_kind == pdfsign::ErrorKind::Cancelled) {
        // The user said so, in the PIN dialog or on the reader: no error box.
        _hide_progress();
        _update_sign_button();
        log_info("Signing cancelled: " + outcome.error);
        set_status_var(t("reason_cancelled"));
    } else {
        _sign_error(outcome.error, outcome.error_kind);
    }
}

void QuilloraApp::_sign_complete(bool success, const std::string& output_path, bool timestamped) {
    if (!success) {
        _sign_error({}, pdfsign::ErrorKind::Other);
        return;
    }
    _hide_progress();
    _update_sign_button();
    // A PIN is never stored: only a file's password goes to the keychain.
    if (remember_cert_var() && cert_path && !identity_chosen()) {
        std::string password = password_text(password_entry);
        if (!password.empty()) {
            // The keychain may ask the user to unlock it first; the window
            // keeps painting meanwhile and the box follows once it is done.
            (void)call_off_gui_thread(
                [&] { return save_certificate_password(*cert_path, password); });
        }
        wipe_string(password);
    }
    set_status_var(emoji("\u2705") + " " + t("success") + ": " + base_name(output_path));
    announce(status_label, tq("success") + QStringLiteral(": ") + q(base_name(output_path)));
    // Without a time-stamp server the signature carries no time stamp; the
    // usual text would claim one.
    const char* text_key = timestamped ? "signed_successfully" : "signed_successfully_no_timestamp";
    // What a reader will make of the new document, by the verifier the
    // card's line uses; the window keeps painting while it checks.
    pdfsign::verify::VerifyOptions verify_options = window_verify_options();
    // The signed copy keeps the input's encryption and its password.
    if (pdf_path)
        verify_options.document_password = held_document_password(*pdf_path);
    const pdfsign::verify::DocumentResult verified =
        call_off_gui_thread([&] { return verify_quietly(output_path, verify_options); });
    const std::string text = t(text_key, {{"path", output_path}}) + "\n\n" +
                             t("sig_after_signing", {{"line", after_signing_verdict(verified, get_language())}});
    const SuccessChoice choice = ui_prompter().success(root.get(), t("success"), text,
                                                       SuccessButtons{t("open_pdf"), t("show_in_folder")});
    // Nothing more to tell the user when the desktop starts nothing.
    if (choice == SuccessChoice::OpenFile)
        (void)desktop_opener().open_file(output_path);
    else if (choice == SuccessChoice::ShowInFolder)
        (void)desktop_opener().show_in_folder(output_path);
}

void QuilloraApp::_sign_error(const std::string& error, pdfsign::ErrorKind kind) {
    _hide_progress();
    _update_sign_button();
    set_status_var(t("error"));
    // The box says it in a few words; the log keeps the whole account.
    if (!error.empty())
        log_error("Signing failed: " + error);
    // Nothing was written; the message names the certificate and the
    // service. Signing again without the data is the user's call.
    if (offer_without_long_term(kind)) {
        if (ui_prompter().question(root.get(), t("error"), t("long_term_failed", {{"error", error}}))) {
            skip_long_term_once_ = true;
            _sign_pdf();
        }
        return;
    }
    ui_prompter().error(root.get(), t("error"), signing_failure_text(kind, error, get_language()));
}

void QuilloraApp::_show_progress() {
    auto* row = static_cast<QHBoxLayout*>(btn_frame->layout());
    if (row->indexOf(progress) < 0) {
        row->insertWidget(0, progress);
        row->insertSpacing(1, 20);
    }
    progress->show();
}

void QuilloraApp::_hide_progress() {
    auto* row = static_cast<QHBoxLayout*>(btn_frame->layout());
    const int index = row->indexOf(progress);
    if (index >= 0) {
        row->removeWidget(progress);
        // The 20 px gap that followed it.
        delete row->takeAt(index);
    }
    progress->hide();
}

} // namespace quillora
