// A signing run over several documents from the window: one overwrite
// question for every existing output, the run on the worker with its
// progress, and one summary box at the end.
#include "main_window.h"

#include "batch_texts.h"
#include "batch_worker.h"
#include "compat.h"
#include "failure_reason.h"
#include "keychain.h"
#include "logging.h"
#include "main_window_kit.h"
#include "off_gui_thread.h"
#include "pin_prompt.h"
#include "signing_identities.h"
#include "signing_worker.h"
#include "translations.h"
#include "ui_seam.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>

namespace quillora {

using namespace window_kit;

void QuilloraApp::_sign_batch(std::string password, const std::optional<std::string>& image) {
    std::vector<std::filesystem::path> inputs(pdf_paths.begin(), pdf_paths.end());
    std::vector<BatchItem> items = plan_batch(inputs, std::nullopt);
    const std::vector<std::filesystem::path> existing = existing_outputs(items);
    if (!existing.empty() &&
        !ui_prompter().question(root.get(), t("file_exists"), overwrite_question_text(existing, get_language()))) {
        wipe_string(password);
        return;
    }

    sign_btn->setEnabled(false);
    progress->setRange(0, static_cast<int>(items.size()));
    progress->setValue(0);
    _show_progress();
    set_status_var(t("signing"));

    auto request = std::make_unique<BatchRequest>();
    request->items = std::move(items);
    _fill_signer_setup(*request, password, image);

    const std::weak_ptr<SigningLink> link(signing_link_);
    start_batch_worker(
        std::move(request),
        [link](const BatchProgress& p) {
            if (const auto alive = link.lock())
                alive->app->_batch_progress(p);
        },
        [link](const BatchOutcome& outcome) {
            if (const auto alive = link.lock())
                alive->app->_batch_done(outcome);
        });
}

void QuilloraApp::_batch_progress(const BatchProgress& p) {
    progress->setValue(static_cast<int>(p.done));
    if (!p.current.empty())
        set_status_var(batch_progress_text(p, get_language()));
}

void QuilloraApp::_batch_done(const BatchOutcome& outcome) {
    // The single-document bar is a busy bar; the next run finds it so again.
    progress->setRange(0, 0);
    if (!outcome.credential_loaded) {
        // When the credential could not be loaded, the whole run ends in the single-run error box
        // with the worker's reason and kind, and no per-document results are reported.
        _sign_error(outcome.error, outcome.error_kind);
        return;
    }
    _hide_progress();
    _update_sign_button();
    // Counts the documents not signed; a single failure turns the summary below from an
    // information box into a warning box.
    std::size_t failed = 0;
    for (const auto& result : outcome.results) {
        if (result.signed_ok) {
            log_info("Signed " + result.input.string() + " into " + result.output.string());
        } else {
            ++failed;
            log_error("Not signed " + result.input.string() + ": " + result.message);
        }
    }
    // The password opened the credential: remember it as a single run does.
    if (remember_cert_var() && cert_path) {
        std::string password = password_text(password_entry);
        if (!password.empty())
            (void)call_off_gui_thread([&] { return save_certificate_password(*cert_path, password); });
        wipe_string(password);
    }
    // The check mark is added only when every document was signed, e.g. 3 of 3 signed; 2 of 3
    // shows the plain text.
    set_status_var(failed == 0 ? emoji("\u2705") + " " + t("batch_finished") : t("batch_finished"));
    const std::string text = batch_summary_text(outcome.results, get_language());
    if (failed == 0)
        ui_prompter().information(root.get(), t("batch_finished"), text);
    else
        ui_prompter().warning(root.get(), t("batch_finished"), text);
}

} // namespace quillora
