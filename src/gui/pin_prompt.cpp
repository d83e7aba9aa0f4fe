/*
 * Builds the PIN dialog's text from a card's request, and a prompt callback for a signing worker
 * thread. The callback posts the dialog to the GUI thread through the application object and
 * blocks on a future until a shared promise carries the answer back. No PIN, a window that has
 * gone, or no application to post to all end in a Cancelled error.
 */
#include "pin_prompt.h"

#include "signing_worker.h"
#include "translations.h"
#include "ui_seam.h"

#include "pdfsign/error.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <future>
#include <memory>

namespace quillora {

std::string pin_request_text(const pdfsign::PinRequest& request, const std::string& language) {
    // The worker has no business with the GUI's shared translator.
    const Translator texts(language);
    std::string text = request.purpose == pdfsign::PinRequest::Purpose::Key
                           ? texts.get("pin_for_key", {{"key", request.key_label}, {"token", request.token_label}})
                           : texts.get("pin_for_token", {{"token", request.token_label}});
    // When both flags are set, only the last-try note is added.
    if (request.final_try)
        text += "\n\n" + texts.get("pin_last_try");
    else if (request.count_low)
        text += "\n\n" + texts.get("pin_few_tries");
    return text;
}

pdfsign::PinPrompt worker_pin_prompt(QWidget* parent, std::string language) {
    // QPointer turns null once the widget is destroyed, so the queued call can tell that the
    // window closed while it waited.
    QPointer<QWidget> window(parent);
    return [window, language = std::move(language)](const pdfsign::PinRequest& request) -> std::optional<std::string> {
        const std::string title = Translator(language).get("pin_dialog_title");
        const std::string text = pin_request_text(request, language);
        // Shared, so the queued lambda keeps the promise alive after this copy of it is moved into
        // the event queue.
        auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
        std::future<std::optional<std::string>> future = answer->get_future();
        QCoreApplication* app = QCoreApplication::instance();
        const bool posted = app && QMetaObject::invokeMethod(
                                       app,
                                       [window, title, text, answer] {
                                           std::optional<std::string> pin;
                                           // A value is set even without a window, so the worker's
                                           // wait still ends.
                                           if (window)
                                               pin = ui_prompter().pin(window, title, text);
                                           answer->set_value(std::move(pin));
                                       },
                                       Qt::QueuedConnection);
        // If posting fails, the worker does not wait; that is treated like a cancel.
        std::optional<std::string> pin = posted ? future.get() : std::nullopt;
        if (!pin)
            throw pdfsign::Error(pdfsign::ErrorKind::Cancelled,
                                 "No PIN was given for the card \"" + request.token_label + "\"");
        return pin;
    };
}

} // namespace quillora
