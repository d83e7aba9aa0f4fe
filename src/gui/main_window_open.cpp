// The document chosen by path: from the file dialog, from the command line,
// or from the desktop's "Open with".
#include "main_window.h"

#include "failure_reason.h"
#include "logging.h"
#include "main_window_kit.h"
#include "mupdf_document.h"
#include "translations.h"
#include "ui_seam.h"

#include <QLabel>
#include <QMainWindow>

namespace quillora {

using namespace window_kit;

void QuilloraApp::_use_pdf(const std::string& path) {
    pdf_path = path;
    set_status(pdf_status, q(base_name(path)), "Success.TLabel");
    // A box belongs to one document; even the same file chosen again starts over.
    signature_position.reset();
    set_status(pos_status, tq("position_not_selected"), "Muted.TLabel");
    _update_step();
    log_info("Document chosen: " + path);
}

void QuilloraApp::open_document(const std::string& path) {
    // The dialog only offers files; a path from outside may be anything, so
    // it is opened once here to be sure it is a PDF this window can show.
    try {
        const MupdfDocument document(path);
    } catch (const MupdfError& error) {
        log_warning("Cannot open " + path + " as a PDF: " + error.what());
        ui_prompter().warning(root.get(), t("warning"),
                              t("cannot_open_pdf", {{"filename", base_name(path)}}) + "\n\n" +
                                  failure_reason(error.kind(), error.what(), get_language()));
        return;
    }
    _use_pdf(path);
}

} // namespace quillora
