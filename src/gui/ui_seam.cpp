/*
 * Keeps the prompter in use in a function-local static created as a QtUiPrompter on first use;
 * ui_prompter hands out a reference to it and set_ui_prompter swaps it. The base class's non-pure
 * methods reduce the richer prompts to simpler ones (several files to one, a default-No question
 * to a plain question, the success box to an information box), so a replacement need only
 * implement the pure ones. QtUiPrompter overrides them with QFileDialog and QMessageBox calls, but
 * not the PIN dialog, which the base class builds itself.
 */
#include "ui_seam.h"

#include "main_window_kit.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>


namespace quillora {

namespace {

// Returned by reference so set_ui_prompter can replace the object that later ui_prompter() calls
// see.
std::unique_ptr<UiPrompter>& current() {
    static std::unique_ptr<UiPrompter> prompter = std::make_unique<QtUiPrompter>();
    return prompter;
}

QString q(const std::string& text) { return QString::fromStdString(text); }

} // namespace

std::optional<std::string> QtUiPrompter::get_open_file_name(QWidget* parent,
                                                            const std::string& title,
                                                            const std::string& filters) {
    const QString path = QFileDialog::getOpenFileName(parent, q(title), QString(), q(filters));
    // QFileDialog reports a cancel as an empty path, which becomes std::nullopt here.
    if (path.isEmpty())
        return std::nullopt;
    return path.toStdString();
}

std::vector<std::string> UiPrompter::get_open_file_names(QWidget* parent, const std::string& title,
                                                         const std::string& filters) {
    std::vector<std::string> paths;
    // Gives zero elements on cancel and one when a file is chosen.
    if (auto path = get_open_file_name(parent, title, filters))
        paths.push_back(std::move(*path));
    return paths;
}

std::vector<std::string> QtUiPrompter::get_open_file_names(QWidget* parent, const std::string& title,
                                                           const std::string& filters) {
    std::vector<std::string> paths;
    for (const QString& path : QFileDialog::getOpenFileNames(parent, q(title), QString(), q(filters)))
        paths.push_back(path.toStdString());
    return paths;
}

void QtUiPrompter::information(QWidget* parent, const std::string& title, const std::string& text) {
    QMessageBox::information(parent, q(title), q(text));
}

void QtUiPrompter::warning(QWidget* parent, const std::string& title, const std::string& text) {
    QMessageBox::warning(parent, q(title), q(text));
}

void QtUiPrompter::error(QWidget* parent, const std::string& title, const std::string& text) {
    QMessageBox::critical(parent, q(title), q(text));
}

bool QtUiPrompter::question(QWidget* parent, const std::string& title, const std::string& text) {
    // Any result other than Yes counts as false.
    return QMessageBox::question(parent, q(title), q(text), QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

bool UiPrompter::question_default_no(QWidget* parent, const std::string& title, const std::string& text) {
    return question(parent, title, text);
}

bool QtUiPrompter::question_default_no(QWidget* parent, const std::string& title, const std::string& text) {
    // The fifth argument makes No the default button, so pressing Enter answers no.
    return QMessageBox::question(parent, q(title), q(text), QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

SuccessChoice UiPrompter::success(QWidget* parent, const std::string& title, const std::string& text,
                                  const SuccessButtons&) {
    // The extra button labels are ignored; the answer is always Ok.
    information(parent, title, text);
    return SuccessChoice::Ok;
}

SuccessChoice QtUiPrompter::success(QWidget* parent, const std::string& title,
                                    const std::string& text, const SuccessButtons& buttons) {
    // The two extra buttons are told apart by the pointers addButton returned; any other way of
    // closing, OK included, gives Ok.
    QMessageBox box(QMessageBox::Information, q(title), q(text), QMessageBox::Ok, parent);
    QPushButton* open = box.addButton(q(buttons.open_file), QMessageBox::ActionRole);
    QPushButton* folder = box.addButton(q(buttons.show_in_folder), QMessageBox::ActionRole);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
    if (box.clickedButton() == open)
        return SuccessChoice::OpenFile;
    if (box.clickedButton() == folder)
        return SuccessChoice::ShowInFolder;
    return SuccessChoice::Ok;
}

std::optional<std::string> UiPrompter::pin(QWidget* parent, const std::string& title, const std::string& text) {
    // On the stack, so the label, entry and buttons parented to it are destroyed when this
    // returns.
    QDialog dialog(parent);
    dialog.setObjectName("pin_dialog");
    dialog.setWindowTitle(q(title));
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(q(text), &dialog);
    label->setWordWrap(true);
    auto* entry = new QLineEdit(&dialog);
    entry->setObjectName("pin_entry");
    entry->setEchoMode(QLineEdit::Password);
    entry->setAccessibleName(label->text());
    // The buddy lets the label's mnemonic, if any, move focus to the entry.
    label->setBuddy(entry);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(label);
    layout->addWidget(entry);
    layout->addWidget(buttons);
    // Set before exec so typing goes straight into the entry.
    entry->setFocus();
    const bool accepted = dialog.exec() == QDialog::Accepted;
    std::optional<std::string> pin;
    if (accepted)
        pin = window_kit::password_text(entry);
    // The entry is cleared in both outcomes before the dialog is destroyed; the PIN is read only
    // when OK was pressed.
    entry->clear();
    return pin;
}

UiPrompter& ui_prompter() { return *current(); }

// The previous prompter is moved out before the new one goes in; references from earlier
// ui_prompter() calls stay valid only while the caller keeps the returned pointer alive.
std::unique_ptr<UiPrompter> set_ui_prompter(std::unique_ptr<UiPrompter> prompter) {
    auto previous = std::move(current());
    current() = prompter ? std::move(prompter) : std::make_unique<QtUiPrompter>();
    return previous;
}

} // namespace quillora
