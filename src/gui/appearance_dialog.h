// The "Appearance" dialog: the optional signature image of the stamp (a
// scanned handwritten signature, say), kept in the settings file by path,
// and what the signature says of itself: reason, location and contact.
#pragma once

#include "config.h"

#include <QPointer>

#include <optional>
#include <string>

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace quillora {

/// The settings key of the image's path.
inline constexpr const char* SIGNATURE_IMAGE_KEY = "signature_image";

/// The image path stored in the settings, if any (not checked).
std::optional<std::string> stored_signature_image();

/// The settings keys of the reason, location and contact.
inline constexpr const char* SIGNATURE_REASON_KEY = "signature_reason";
inline constexpr const char* SIGNATURE_LOCATION_KEY = "signature_location";
inline constexpr const char* SIGNATURE_CONTACT_KEY = "signature_contact";

/// Reason, location and contact stored in the settings, each cleaned and
/// cut to MAX_CLAIM_CHARACTERS (the file may have been edited by hand).
SignatureClaims stored_signature_claims();

/// The dialog. show() runs it modally; the choice is stored in the settings
/// as soon as it is made. Fields are readable for inspection. GUI thread only.
class AppearanceDialog {
  public:
    explicit AppearanceDialog(QWidget* parent = nullptr);
    ~AppearanceDialog();
    AppearanceDialog(const AppearanceDialog&) = delete;
    AppearanceDialog& operator=(const AppearanceDialog&) = delete;

    /// Builds the window and waits until it is closed.
    void show();

    /// "Choose image...": a PNG or JPEG through the file dialog seam. One
    /// that cannot be read gets a warning box with the reason and changes
    /// nothing.
    void choose_image();
    /// "No image": the stamp goes back to text only.
    void clear_image();
    /// Stores the three fields' texts in the settings (also done when a
    /// field is left and when the dialog closes).
    void save_claims();

    std::optional<std::string> image_path;
    QPointer<QDialog> window;
    QLabel* image_name = nullptr;
    QLabel* image_preview = nullptr;
    QPushButton* choose_btn = nullptr;
    QPushButton* clear_btn = nullptr;
    QLineEdit* reason_entry = nullptr;
    QLineEdit* location_entry = nullptr;
    QLineEdit* contact_entry = nullptr;

  private:
    void _refresh();
    QPointer<QWidget> parent_;
};

} // namespace quillora
