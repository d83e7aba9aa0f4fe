/*
 * Defines the program's QApplication subclass and some process-wide helpers. The constructor sets
 * the names Qt uses for settings and desktop integration. FileOpen events go to the document
 * handler, or wait in waiting_documents_ until set_document_handler installs one, which then
 * replays them in arrival order. notify catches any exception raised during event delivery and
 * logs it through describe_exception. install_qt_translations keeps at most one Qt translator
 * installed.
 */
#include "application.h"

#include <QFileOpenEvent>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>

#include <cstdlib>
#include <cxxabi.h>
#include <iostream>
#include <memory>
#include <typeinfo>

namespace quillora {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName("Quillora");
    setOrganizationName("Quillora");
    setApplicationVersion(QUILLORA_VERSION);
    setDesktopFileName("app.quillora.Quillora");
}

void Application::set_document_handler(std::function<void(const std::string&)> handler) {
    document_handler_ = std::move(handler);
    // Setting an empty handler leaves queued paths waiting.
    if (!document_handler_)
        return;
    // Swapping into a local empties the member before any handler runs, so a handler that calls
    // set_document_handler again neither replays these paths nor iterates a vector it is changing.
    std::vector<std::string> waiting;
    waiting.swap(waiting_documents_);
    for (const auto& path : waiting)
        document_handler_(path);
}

bool Application::event(QEvent* event) {
    if (event->type() == QEvent::FileOpen) {
        const std::string path = static_cast<QFileOpenEvent*>(event)->file().toStdString();
        if (document_handler_)
            document_handler_(path);
        else
            waiting_documents_.push_back(path);
        // The event is accepted in both branches, so QApplication does not handle it further.
        return true;
    }
    return QApplication::event(event);
}

bool Application::notify(QObject* receiver, QEvent* event) {
    // Qt aborts when an exception crosses its event loop; a failing button
    // handler must not take the user's work down with it.
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        std::cerr << "Exception in event handler: " << describe_exception(std::current_exception())
                  << std::endl;
    }
    // Reached only after an exception; false reports the event as unhandled.
    return false;
}

void install_qt_translations(const std::string& language) {
    // The static keeps the installed translator across calls, and the previous one is removed and
    // deleted before any new load.
    static QTranslator* installed = nullptr;
    if (!qApp)
        return;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    if (language != "cs")
        return;
    auto translator = std::make_unique<QTranslator>();
    // If Qt's Czech qtbase file is not found, the unique_ptr frees the translator and nothing is
    // installed.
    if (translator->load(QLocale(QLocale::Czech), "qtbase", "_",
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        installed = translator.release();
        QCoreApplication::installTranslator(installed);
    }
}

std::string describe_exception(const std::exception_ptr& error) {
    if (!error)
        return "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& ex) {
        int status = 0;
        const char* mangled = typeid(ex).name();
        // __cxa_demangle returns a malloc'd buffer, which is released with std::free; when status
        // is nonzero, the raw mangled name is used instead.
        std::unique_ptr<char, void (*)(void*)> demangled(
            abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
        // Example: std::runtime_error("x") gives "std::runtime_error: x".
        const std::string type = (status == 0 && demangled) ? demangled.get() : mangled;
        return type + ": " + ex.what();
    } catch (...) {
        return "unknown error: (not a std::exception)";
    }
}

void show_error_box_if_possible(const std::string& title, const std::string& text) {
    if (!qApp)
        return;
    // Any exception from showing the box is swallowed, so this error path cannot throw itself.
    try {
        QMessageBox::critical(nullptr, QString::fromStdString(title), QString::fromStdString(text));
    } catch (...) {
    }
}

bool display_available() {
#if defined(__linux__) || defined(__FreeBSD__)
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    // Any one of the three variables counts if it is non-empty; their values are not checked
    // further.
    return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
#else
    return true;
#endif
}

} // namespace quillora
