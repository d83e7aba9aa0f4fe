// The dialog behind "Other..." in the time-stamp list: the address of the
// user's own authority, an optional user name and its password. It refuses
// what check_own_tsa() refuses, with the reason, and stays open.
#pragma once

#include "own_tsa.h"

#include "pdfsign/longterm/tsa.h"

#include <QPointer>

#include <optional>
#include <string>

class QDialog;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QWidget;

namespace quillora {

/// What the user accepted: address and user name trimmed, the password as
/// typed (wiped with the object).
struct OwnTsaAnswer {
    OwnTsa own;
    pdfsign::TsaAccount account;
};

/// GUI thread only. The fields are readable for inspection while it runs.
class TsaAccountDialog {
  public:
    /// Opens with `current` and `password` filled in.
    TsaAccountDialog(QWidget* parent, std::optional<OwnTsa> current, std::string password);
    ~TsaAccountDialog();
    TsaAccountDialog(const TsaAccountDialog&) = delete;
    TsaAccountDialog& operator=(const TsaAccountDialog&) = delete;

    /// Builds the window and waits until it is closed; the accepted entry,
    /// or none when cancelled.
    std::optional<OwnTsaAnswer> exec();

    QPointer<QDialog> window;
    QLineEdit* url_entry = nullptr;
    QLineEdit* user_entry = nullptr;
    QLineEdit* password_entry = nullptr;
    QLabel* problem = nullptr; ///< why OK was refused; hidden until then
    QDialogButtonBox* buttons = nullptr;

  private:
    /// OK: closes the window when the entries pass, says why otherwise.
    void _try_accept();

    QWidget* parent_;
    std::optional<OwnTsa> current_;
    pdfsign::TsaAccount prefill_; // only its password is used
    std::optional<OwnTsaAnswer> answer_;
};

} // namespace quillora
