#include "ui_seam.h"

#include <QFileDialog>
#include <QMessageBox>

namespace quillora {

namespace {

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
    if (path.isEmpty())
        return std::nullopt;
    return path.toStdString();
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
    return QMessageBox::question(parent, q(title), q(text), QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

UiPrompter& ui_prompter() { return *current(); }

std::unique_ptr<UiPrompter> set_ui_prompter(std::unique_ptr<UiPrompter> prompter) {
    auto previous = std::move(current());
    current() = prompter ? std::move(prompter) : std::make_unique<QtUiPrompter>();
    return previous;
}

} // namespace quillora
