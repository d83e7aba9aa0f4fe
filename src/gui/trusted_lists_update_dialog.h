// "Update trusted lists": a small window that runs the download and check of
// the EU trusted lists on a worker and then shows what became of each list.
#pragma once

#include "trusted_lists_update.h"

#include <QDialog>

#include <functional>
#include <string>

class QPlainTextEdit;
class QPushButton;

namespace quillora {

class TrustedListsUpdateDialog : public QDialog {
  public:
    /// Starts the update at once with trusted_lists_update_options(); texts
    /// in `language`. Deletes itself when closed; closing it early does not
    /// stop the update, whose result then still replaces the lists the
    /// verifier uses. `when_done` runs on the GUI thread once the update has
    /// ended, whether or not this dialog is still there.
    TrustedListsUpdateDialog(QWidget* parent, std::string language, std::function<void()> when_done = {});

    /// Called on the GUI thread when the update has finished and the report
    /// is shown (for tests and callers that want to know).
    std::function<void(const TrustedListsUpdate&)> on_finished;

    QPlainTextEdit* report = nullptr;
    QPushButton* close_btn = nullptr;

  private:
    void show_result(const TrustedListsUpdate& update, const std::string& error);

    std::string language_;
};

} // namespace quillora
