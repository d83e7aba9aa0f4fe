// The "Appearance" dialog: the optional signature image of the stamp (a
// scanned handwritten signature, say), kept in the settings file by path.
#pragma once

#include <QPointer>

#include <optional>
#include <string>

class QDialog;
class QLabel;
class QPushButton;
class QWidget;

namespace quillora {

/// The settings key of the image's path.
inline constexpr const char* SIGNATURE_IMAGE_KEY = "signature_image";

/// The image path stored in the settings, if any (not checked).
std::optional<std::string> stored_signature_image();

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

    std::optional<std::string> image_path;
    QPointer<QDialog> window;
    QLabel* image_name = nullptr;
    QLabel* image_preview = nullptr;
    QPushButton* choose_btn = nullptr;
    QPushButton* clear_btn = nullptr;

  private:
    void _refresh();
    QPointer<QWidget> parent_;
};

} // namespace quillora
