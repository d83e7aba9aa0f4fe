// The document chosen by path: from the file dialog, from the command line,
// or from the desktop's "Open with".
#include "main_window.h"

#include "batch_texts.h"
#include "document_password_dialog.h"
#include "failure_reason.h"
#include "logging.h"
#include "main_window_kit.h"
#include "mupdf_document.h"
#include "translations.h"
#include "ui_seam.h"

#include <QLabel>
#include <QMainWindow>

#include <set>

namespace quillora {

using namespace window_kit;

void QuilloraApp::_use_pdf(const std::string& path) {
    // Another document's password is not kept once it is no longer chosen.
    if (!held_document_password(path))
        hold_document_password({}, nullptr);
    pdf_path = path;
    pdf_paths = {path};
    set_status(pdf_status, q(base_name(path)), "Success.TLabel");
    // A box belongs to one document; even the same file chosen again starts over.
    signature_position.reset();
    set_status(pos_status, tq("position_not_selected"), "Muted.TLabel");
    _update_step();
    _check_signatures();
    log_info("Document chosen: " + path);
}

void QuilloraApp::open_documents(const std::vector<std::string>& paths) {
    // The same file twice would be signed twice into one output.
    std::vector<std::string> unique;
    std::set<std::string> seen;
    for (const auto& path : paths)
        if (seen.insert(path).second)
            unique.push_back(path);
    if (unique.empty())
        return;
    if (unique.size() == 1) {
        open_document(unique.front());
        return;
    }
    // Only the first is opened now: the picker shows it. Reading a thousand
    // files up front would keep the user waiting for what the run tells anyway.
    if (!_check_opens(unique.front()))
        return; // the choice before stays
    _use_pdf(unique.front());
    pdf_paths = std::move(unique);
    set_status(pdf_status, q(chosen_documents_text(pdf_paths.size(), get_language())), "Success.TLabel");
    // The line speaks of one document; a run of several reports each at its end.
    ++signatures_generation_;
    signatures_result.reset();
    _show_signatures_line();
    log_info("Documents chosen: " + std::to_string(pdf_paths.size()));
}

void QuilloraApp::open_document(const std::string& path) {
    if (_check_opens(path))
        _use_pdf(path);
}

bool QuilloraApp::_unlock_document(const std::string& path) {
    // Asked until it opens or the user gives up; the password is then held
    // (in memory only) while this document is the chosen one.
    pdfsign::DocumentPassword password;
    for (;;) {
        try {
            const MupdfDocument document(path, password.get());
            break;
        } catch (const MupdfError& error) {
            if (error.kind() != pdfsign::ErrorKind::NeedsPassword &&
                error.kind() != pdfsign::ErrorKind::DocumentPasswordWrong)
                break;
            const bool wrong = error.kind() == pdfsign::ErrorKind::DocumentPasswordWrong;
            if (wrong)
                log_info("The password given for " + path + " does not open it");
            password = ask_document_password(root.get(), base_name(path), wrong);
            if (!password)
                return false;
        }
    }
    if (password)
        hold_document_password(path, std::move(password));
    return true;
}

bool QuilloraApp::_check_opens(const std::string& path) {
    // The dialog only offers files; a path from outside may be anything, so
    // it is opened once here to be sure it is a PDF this window can show.
    if (!_unlock_document(path))
        return false; // the choice before stays
    try {
        const MupdfDocument document(path, held_document_password(path).get());
    } catch (const MupdfError& error) {
        log_warning("Cannot open " + path + " as a PDF: " + error.what());
        ui_prompter().warning(root.get(), t("warning"),
                              t("cannot_open_pdf", {{"filename", base_name(path)}}) + "\n\n" +
                                  failure_reason(error.kind(), error.what(), get_language()));
        return false;
    }
    return true;
}

} // namespace quillora
