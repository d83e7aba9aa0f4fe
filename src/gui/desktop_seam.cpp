/*
 * Opens a file or reveals it in the file manager through whichever DesktopOpener is installed. The
 * platform opener starts /usr/bin/open on macOS and goes through QDesktopServices elsewhere. The
 * installed opener lives in one function-local static that desktop_opener() reads and
 * set_desktop_opener() swaps.
 */
#include "desktop_seam.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace quillora {

namespace {

std::unique_ptr<DesktopOpener>& current() {
    // Built on the first call, so a platform opener exists before any test replaces it.
    static std::unique_ptr<DesktopOpener> opener = std::make_unique<PlatformDesktopOpener>();
    return opener;
}

QString q(const std::string& text) { return QString::fromStdString(text); }

} // namespace

bool PlatformDesktopOpener::open_file(const std::string& path) {
#if defined(Q_OS_MACOS)
    return QProcess::startDetached(QStringLiteral("/usr/bin/open"), {q(path)});
#else
    return QDesktopServices::openUrl(QUrl::fromLocalFile(q(path)));
#endif
}

bool PlatformDesktopOpener::show_in_folder(const std::string& path) {
#if defined(Q_OS_MACOS)
    // Finder opens the folder with the file selected.
    return QProcess::startDetached(QStringLiteral("/usr/bin/open"), {QStringLiteral("-R"), q(path)});
#else
    // No portable way to select the file: the folder it is in.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(q(path)).absolutePath()));
#endif
}

DesktopOpener& desktop_opener() { return *current(); }

std::unique_ptr<DesktopOpener> set_desktop_opener(std::unique_ptr<DesktopOpener> opener) {
    // The caller gets the old opener back; a reference taken earlier from desktop_opener() dangles
    // once that returned pointer is destroyed.
    auto previous = std::move(current());
    current() = opener ? std::move(opener) : std::make_unique<PlatformDesktopOpener>();
    return previous;
}

} // namespace quillora
