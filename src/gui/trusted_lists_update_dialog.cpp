/*
 * Builds the report window and, from its constructor, starts the update on a counted worker. The
 * worker installs the new services for shared use, records the outcome with the current time and
 * any error, then posts a call to the application object so the rest runs on the GUI thread. There
 * `when_done` runs first, and show_result fills the report only if the QPointer still sees the
 * dialog; show_result then calls on_finished. `language_` is kept so the result text is translated
 * when it arrives, not only when the window is built.
 */
#include "trusted_lists_update_dialog.h"

#include "logging.h"
#include "signature_check.h"
#include "translations.h"
#include "trusted_lists_status.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <memory>

namespace quillora {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

} // namespace

TrustedListsUpdateDialog::TrustedListsUpdateDialog(QWidget* parent, std::string language,
                                                   std::function<void()> when_done)
    : QDialog(parent), language_(std::move(language)) {
    const Translator tr(language_);
    setObjectName("trusted_lists_update_dialog");
    // The dialog may be deleted while the worker is still running, which is why the worker
    // captures a QPointer rather than `this`.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(q(tr.get("tl_update_title")));
    resize(640, 360);
    auto* layout = new QVBoxLayout(this);
    report = new QPlainTextEdit(this);
    report->setObjectName("trusted_lists_report");
    report->setReadOnly(true);
    report->setPlainText(q(tr.get("tl_update_running")));
    layout->addWidget(report);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    close_btn = new QPushButton(q(tr.get("close")), this);
    close_btn->setObjectName("close_btn");
    buttons->addWidget(close_btn);
    layout->addLayout(buttons);
    connect(close_btn, &QPushButton::clicked, this, &QDialog::close);

    // The downloads may take a minute: the window stays usable meanwhile, and
    // the result reaches the verifier even when this dialog is gone.
    QPointer<TrustedListsUpdateDialog> self(this);
    start_counted_worker([self, when_done = std::move(when_done)] {
        // Shared so that the queued call, which captures it, keeps the result alive after the
        // worker's lambda has returned.
        auto update = std::make_shared<TrustedListsUpdate>();
        std::string error;
        try {
            *update = update_trusted_lists(trusted_lists_update_options());
            // Reached only when update_trusted_lists did not throw; a throw from either call goes
            // to the catch, leaving the lists the verifier uses unchanged if the download failed.
            set_shared_trusted_lists(update->services);
        } catch (const std::exception& e) {
            error = e.what();
            log_warning("Trusted lists could not be updated: " + error);
        }
        // Recorded in both outcomes; after a failure the update is still default-constructed and
        // is stored alongside the error text.
        remember_trusted_lists_update({*update, std::time(nullptr), error});
        // When no application object exists at this point, nothing is posted: neither `when_done`
        // nor the report runs.
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [self, update, error, when_done] {
                    if (when_done)
                        when_done();
                    if (self)
                        self->show_result(*update, error);
                },
                Qt::QueuedConnection);
    });
}

void TrustedListsUpdateDialog::show_result(const TrustedListsUpdate& update, const std::string& error) {
    const Translator tr(language_);
    // A non-empty error selects the failure text with the error substituted; on_finished still
    // receives the update, which is default-constructed after a failure.
    report->setPlainText(error.empty() ? q(trusted_lists_update_text(update, language_))
                                       : q(tr.get("tl_update_failed", {{"error", error}})));
    if (on_finished)
        on_finished(update);
}

} // namespace quillora
