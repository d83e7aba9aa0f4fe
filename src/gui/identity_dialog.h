// The identity list behind "From card or keychain...": the certificates on
// smart cards, tokens and in the keychain, those that cannot sign greyed out
// with the reason, and "Add module..." for a card's PKCS#11 driver.
#pragma once

#include "signing_identities.h"

#include <QPointer>

#include <optional>
#include <string>

class QDialog;
class QDialogButtonBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class QWidget;

namespace quillora {

/// What the user took from the list.
struct ChosenIdentity {
    std::string reference; ///< "pkcs11:..." or "keychain:sha256=..."
    std::string summary;   ///< name and where it lives, for the certificate card
    bool in_keychain = false;
};

/// The dialog. exec() lists (off the GUI thread) and runs it modally; the
/// fields are readable for inspection. GUI thread only.
class IdentityDialog {
  public:
    /// `current`: the reference chosen before, preselected while it can sign.
    explicit IdentityDialog(QWidget* parent = nullptr, std::optional<std::string> current = std::nullopt);
    ~IdentityDialog();
    IdentityDialog(const IdentityDialog&) = delete;
    IdentityDialog& operator=(const IdentityDialog&) = delete;

    /// Builds the window, lists the identities and waits until it is closed;
    /// the chosen one, or none when cancelled.
    std::optional<ChosenIdentity> exec();

    /// Lists the identities again with the configured module paths (the
    /// tokens are read on a thread of their own, the window keeps painting).
    void reload();
    /// "Add module...": a PKCS#11 library through the file dialog seam. One
    /// that does not load gets an error box with the reason and is not kept.
    void add_module();

    QPointer<QDialog> window;
    QTreeWidget* list = nullptr;
    QLabel* problems = nullptr;
    QPushButton* add_module_btn = nullptr;
    QDialogButtonBox* buttons = nullptr;

  private:
    void _fill();

    QWidget* parent_;
    std::optional<std::string> current_;
    IdentityListing listing_;
    IdentityChoices choices_;
};

} // namespace quillora
