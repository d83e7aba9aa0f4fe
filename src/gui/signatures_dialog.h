// The signatures dialog: every signature of the chosen document in the order
// made, the details of the one chosen, the report to copy, and trusting the
// certificate an UNTRUSTED signature stops at.
#pragma once

#include "pdfsign/verify/result.h"

#include <QDialog>

#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace quillora {

class SignaturesDialog : public QDialog {
  public:
    /// `result` is the verifier's for `path`; texts in `language`.
    SignaturesDialog(QWidget* parent, std::string path, pdfsign::verify::DocumentResult result,
                     std::string language);

    /// Called after the document was verified again (a certificate was
    /// trusted) with the new result.
    std::function<void(const pdfsign::verify::DocumentResult&)> on_result_changed;

    const pdfsign::verify::DocumentResult& result() const { return result_; }

    /// "Copy report": the report of quillora-sign --verify to the clipboard.
    void copy_report();
    /// "Trust this certificate...": for the chosen UNTRUSTED signature, asks
    /// with the certificate's fingerprint; on Yes saves it, adds it to the
    /// settings' trust anchors and verifies again.
    void trust_selected();
    /// "View signed version": the revision the chosen signature covers,
    /// read-only in a preview of its own; for a signature that does not
    /// cover the whole file.
    void view_signed_version();

    QTreeWidget* list = nullptr;
    QPlainTextEdit* details = nullptr;
    QPushButton* copy_btn = nullptr;
    QPushButton* trust_btn = nullptr;
    QPushButton* view_btn = nullptr;
    QPushButton* close_btn = nullptr;
    /// "Check revocation online": the setting, kept as the user leaves it;
    /// changing it verifies again.
    QCheckBox* online_checkbox = nullptr;
    /// The offer to renew the document's long-term proof (long_term_offer());
    /// hidden when there is none.
    QLabel* long_term_label = nullptr;
    /// Which EU trusted lists the check used, when they were issued and go
    /// stale, or why they were refused; and what the last update could not do.
    QLabel* lists_status = nullptr;

  private:
    void fill();
    /// Verifies the document again with the settings as they are now.
    void verify_again();
    void show_selected();
    int selected() const;

    std::string path_;
    pdfsign::verify::DocumentResult result_;
    std::string language_;
};

} // namespace quillora
