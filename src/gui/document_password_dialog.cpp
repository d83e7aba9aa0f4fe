/*
 * Builds a modal password prompt and keeps one document's password in process memory.
 * ask_document_password returns what was typed, or null on cancel, and callers pass it to
 * hold_document_password. After that, held_document_password hands it out only for that same path.
 * One mutex guards the held path and password, so a reader on any thread sees both change
 * together.
 */
#include "document_password_dialog.h"

#include "main_window_kit.h"
#include "translations.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <mutex>

namespace quillora {

namespace {

// Only one path and password are held at a time; holding another replaces both under this mutex.
std::mutex held_mutex;
std::string held_path;
pdfsign::DocumentPassword held_password;

} // namespace

pdfsign::DocumentPassword ask_document_password(QWidget* parent, const std::string& file_name, bool wrong_before) {
    QDialog dialog(parent);
    dialog.setObjectName("document_password_dialog");
    dialog.setWindowTitle(QString::fromStdString(t("document_password_title")));
    auto* layout = new QVBoxLayout(&dialog);
    auto* heading = new QLabel(QString::fromStdString(t("document_password_title") + "\n" + file_name), &dialog);
    heading->setWordWrap(true);
    layout->addWidget(heading);
    if (wrong_before) {
        auto* wrong = new QLabel(QString::fromStdString(t("document_password_wrong")), &dialog);
        wrong->setObjectName("document_password_wrong");
        wrong->setWordWrap(true);
        layout->addWidget(wrong);
    }
    auto* label = new QLabel(QString::fromStdString(t("document_password_label")), &dialog);
    auto* entry = new QLineEdit(&dialog);
    entry->setObjectName("document_password_entry");
    entry->setEchoMode(QLineEdit::Password);
    entry->setAccessibleName(label->text());
    label->setBuddy(entry);
    layout->addWidget(label);
    layout->addWidget(entry);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    entry->setFocus();
    // exec() blocks in a local event loop; closing the window counts as rejected.
    const bool accepted = dialog.exec() == QDialog::Accepted;
    pdfsign::DocumentPassword password;
    if (accepted) {
        // Read only on OK, so a cancel returns the default, null password.
        std::string text = window_kit::password_text(entry);
        password = pdfsign::make_document_password(text);
    }
    // Empties the line edit before the dialog is destroyed at the end of this scope.
    entry->clear();
    return password;
}

void hold_document_password(const std::string& path, pdfsign::DocumentPassword password) {
    std::lock_guard lock(held_mutex);
    // With a null password the path is dropped too, so no path keeps matching.
    held_path = password ? path : std::string();
    held_password = std::move(password); // the one replaced is wiped once no run uses it
}

pdfsign::DocumentPassword held_document_password(const std::string& path) {
    std::lock_guard lock(held_mutex);
    // Both must hold: a password held for "a.pdf" and asked for with "b.pdf" yields null.
    return held_password && path == held_path ? held_password : nullptr;
}

} // namespace quillora
