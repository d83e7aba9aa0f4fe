// Handing a file to the desktop: opening it in the user's PDF viewer, or
// showing it in the file manager. Behind a seam, so tests can see what would
// be opened without starting anything.
#pragma once

#include <memory>
#include <string>

namespace quillora {

class DesktopOpener {
  public:
    virtual ~DesktopOpener() = default;
    /// Opens `path` in the application the desktop associates with it.
    /// False when nothing could be started.
    virtual bool open_file(const std::string& path) = 0;
    /// Shows the folder holding `path`, with the file selected where the
    /// platform can. False when nothing could be started.
    virtual bool show_in_folder(const std::string& path) = 0;
};

/// macOS: `open FILE` and `open -R FILE`. Elsewhere: QDesktopServices with a
/// file URL of the file, and of its folder. The path is passed as one
/// argument or as a URL, never through a shell.
class PlatformDesktopOpener : public DesktopOpener {
  public:
    bool open_file(const std::string& path) override;
    bool show_in_folder(const std::string& path) override;
};

/// The opener in use; a PlatformDesktopOpener unless a test installed another.
DesktopOpener& desktop_opener();

/// Installs `opener` (nullptr restores the platform one) and returns the one it replaces.
std::unique_ptr<DesktopOpener> set_desktop_opener(std::unique_ptr<DesktopOpener> opener);

} // namespace quillora
