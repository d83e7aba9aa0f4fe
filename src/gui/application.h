// The QApplication of Quillora: keeps the event loop alive when an event
// handler throws, and switches Qt's own translations with the UI language.
#pragma once

#include <QApplication>

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace quillora {

class Application : public QApplication {
  public:
    Application(int& argc, char** argv);

    /// Errors escaping an event handler are written to standard error and
    /// the program carries on.
    bool notify(QObject* receiver, QEvent* event) override;

    /// Where documents the system asks to open go: macOS delivers "Open
    /// with" from the Finder as an event, not as an argument. Documents
    /// that arrive before a handler is set wait for it.
    void set_document_handler(std::function<void(const std::string&)> handler);

  protected:
    bool event(QEvent* event) override;

  private:
    std::function<void(const std::string&)> document_handler_;
    std::vector<std::string> waiting_documents_;
};

/// Loads Qt's own translation for `language` ("cs") so standard dialog
/// buttons follow the UI language; any other code removes it.
void install_qt_translations(const std::string& language);

/// The message of an exception as "TypeName: message".
std::string describe_exception(const std::exception_ptr& error);

/// Shows a modal error box if a QApplication exists; failures are ignored.
void show_error_box_if_possible(const std::string& title, const std::string& text);

/// Whether a display can be opened; false e.g. on Linux without DISPLAY,
/// WAYLAND_DISPLAY or a QT_QPA_PLATFORM choice.
bool display_available();

} // namespace quillora
