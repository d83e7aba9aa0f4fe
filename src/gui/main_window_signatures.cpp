// The signatures a chosen document already carries: the line in the
// document card, the dialog behind its button, and the question before
// signing over a signature that does not hold.
#include "main_window.h"

#include "accessible_texts.h"
#include "announce.h"

#include "logging.h"
#include "main_window_kit.h"
#include "off_gui_thread.h"
#include "signature_check.h"
#include "signatures_dialog.h"
#include "signatures_overview.h"
#include "translations.h"
#include "ui_seam.h"

#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>

#include <algorithm>

namespace quillora {

using namespace window_kit;

namespace {

const char* mark_colour(SignatureMark mark) {
    switch (mark) {
    case SignatureMark::Good: return "#10B981";
    case SignatureMark::Warning: return "#D97706";
    case SignatureMark::Bad: return "#DC2626";
    }
    return "#DC2626";
}

} // namespace

void QuilloraApp::_check_signatures() {
    const int generation = ++signatures_generation_;
    signatures_result.reset();
    signatures_cancelled_ = false;
    _show_signatures_line();
    if (!pdf_path)
        return;
    start_signature_check(*pdf_path, window_verify_options(),
                          [link = std::weak_ptr<SigningLink>(signing_link_), generation,
                           path = *pdf_path](const pdfsign::verify::DocumentResult& result) {
                              const auto alive = link.lock();
                              // Another document was chosen meanwhile, or the window is gone.
                              if (!alive || alive->app->signatures_generation_ != generation)
                                  return;
                              QuilloraApp& app = *alive->app;
                              app.signatures_result = result;
                              app._show_signatures_line();
                              if (app.signatures_checked_hook)
                                  app.signatures_checked_hook();
                          });
}

void QuilloraApp::_show_signatures_line() {
    if (!sig_row)
        return;
    if (!pdf_path || pdf_paths.size() > 1) {
        sig_row->hide();
        return;
    }
    if (!signatures_result) {
        // While the check runs its button stops it; once stopped, it starts
        // the check again.
        sig_mark->setText(QString());
        sig_mark->setStyleSheet(QString());
        set_text(sig_line, tq(signatures_cancelled_ ? "sig_check_cancelled" : "sig_checking"));
        set_text(sig_btn, tq(signatures_cancelled_ ? "sig_check_again" : "cancel"));
        sig_btn->show();
        sig_row->show();
        return;
    }
    set_text(sig_btn, tq("sig_button"));
    const SignaturesLine line = signatures_line(*signatures_result, get_language());
    if (!line.shown) {
        sig_row->hide();
        return;
    }
    sig_mark->setText(QStringLiteral("\u25CF"));
    // The mark's colour has its words for those who cannot see it.
    sig_mark->setAccessibleName(q(mark_words(line.mark, get_language())));
    sig_mark->setStyleSheet(q(std::string("QLabel { background-color: ") + color("bg_card") +
                              "; color: " + mark_colour(line.mark) + "; font-size: 16px; }"));
    const bool changed = sig_line->text() != q(line.text);
    set_text(sig_line, q(line.text));
    sig_btn->setVisible(signatures_result->readable);
    sig_row->show();
    if (changed)
        announce(sig_line, sig_mark->accessibleName() + QStringLiteral(": ") + sig_line->text());
}

void QuilloraApp::_signatures_button() {
    if (signatures_result) {
        _show_signatures_dialog();
    } else if (signatures_cancelled_) {
        _check_signatures();
    } else {
        // The worker cannot be stopped mid-way (a revocation request ends at
        // its time-out); its result, when it comes, is no longer wanted.
        ++signatures_generation_;
        signatures_cancelled_ = true;
        log_info("Signature check cancelled by the user");
        _show_signatures_line();
    }
}

void QuilloraApp::_show_signatures_dialog() {
    if (!pdf_path || !signatures_result)
        return;
    auto* dialog = new SignaturesDialog(root.get(), *pdf_path, *signatures_result, get_language());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Trusting a certificate verifies again; the card says the new verdict.
    dialog->on_result_changed = [link = std::weak_ptr<SigningLink>(signing_link_), generation = signatures_generation_](
                                    const pdfsign::verify::DocumentResult& result) {
        const auto alive = link.lock();
        if (!alive || alive->app->signatures_generation_ != generation)
            return;
        alive->app->signatures_result = result;
        alive->app->_show_signatures_line();
    };
    dialog->open();
}

bool QuilloraApp::_confirm_signing_over_existing_signatures() {
    if (!pdf_path)
        return true;
    if (!signatures_result) {
        // The check has not ended yet: the answer is needed now, so verify
        // here while the window keeps painting.
        const std::string path = *pdf_path;
        const pdfsign::verify::VerifyOptions options = window_verify_options();
        signatures_result = call_off_gui_thread([&] { return verify_quietly(path, options); });
        // The worker's own result, when it comes, is no longer needed.
        ++signatures_generation_;
        _show_signatures_line();
    }
    // A certification that permits no changes is refused before the run,
    // in the card's words; signing would refuse it anyway.
    if (const auto refusal = certified_refusal(*signatures_result, get_language())) {
        log_info("The document is certified with no changes permitted; signing refused");
        ui_prompter().error(root.get(), t("error"), *refusal);
        return false;
    }
    const std::optional<std::string> question = invalid_signature_question(*signatures_result, get_language());
    if (!question)
        return true;
    const bool sign_anyway = ui_prompter().question_default_no(root.get(), t("sig_invalid_title"), *question);
    log_info(std::string("The document carries an INVALID signature; signing ") +
             (sign_anyway ? "anyway, as the user chose" : "cancelled"));
    return sign_anyway;
}

} // namespace quillora
