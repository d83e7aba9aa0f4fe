// The seam between the windows and the toolkit's standard dialogs: every
// message box and file-open dialog goes through the installed UiPrompter, so
// tests can answer them without a person.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace quillora {

/// What the user chose in the box that reports a signed file.
enum class SuccessChoice { Ok, OpenFile, ShowInFolder };

/// The labels of the success box's two extra buttons.
struct SuccessButtons {
    std::string open_file;
    std::string show_in_folder;
};

class UiPrompter {
  public:
    virtual ~UiPrompter() = default;

    /// `filters` in Qt's form, e.g. "PDF files (*.pdf);;All files (*)".
    /// std::nullopt when the user cancels.
    virtual std::optional<std::string> get_open_file_name(QWidget* parent, const std::string& title,
                                                          const std::string& filters) = 0;
    /// Several files at once; empty when the user cancels. By default the
    /// single-file dialog's choice.
    virtual std::vector<std::string> get_open_file_names(QWidget* parent, const std::string& title,
                                                         const std::string& filters);
    virtual void information(QWidget* parent, const std::string& title,
                             const std::string& text) = 0;
    virtual void warning(QWidget* parent, const std::string& title, const std::string& text) = 0;
    virtual void error(QWidget* parent, const std::string& title, const std::string& text) = 0;
    /// True for "Yes".
    virtual bool question(QWidget* parent, const std::string& title, const std::string& text) = 0;
    /// A question where "No" is the safe answer and the default button. By
    /// default question().
    virtual bool question_default_no(QWidget* parent, const std::string& title, const std::string& text);
    /// An information box with `buttons` besides OK. By default it is
    /// information() and the answer is OK.
    virtual SuccessChoice success(QWidget* parent, const std::string& title, const std::string& text,
                                  const SuccessButtons& buttons);
    /// A modal dialog asking for a PIN with a masked entry (objectName
    /// "pin_dialog", entry "pin_entry"); std::nullopt when the user cancels.
    /// By default the real dialog, for tests too: they type into it.
    virtual std::optional<std::string> pin(QWidget* parent, const std::string& title, const std::string& text);
};

/// Modal Qt dialogs: QFileDialog and QMessageBox.
class QtUiPrompter : public UiPrompter {
  public:
    std::optional<std::string> get_open_file_name(QWidget* parent, const std::string& title,
                                                  const std::string& filters) override;
    std::vector<std::string> get_open_file_names(QWidget* parent, const std::string& title,
                                                 const std::string& filters) override;
    void information(QWidget* parent, const std::string& title, const std::string& text) override;
    void warning(QWidget* parent, const std::string& title, const std::string& text) override;
    void error(QWidget* parent, const std::string& title, const std::string& text) override;
    bool question(QWidget* parent, const std::string& title, const std::string& text) override;
    bool question_default_no(QWidget* parent, const std::string& title, const std::string& text) override;
    SuccessChoice success(QWidget* parent, const std::string& title, const std::string& text,
                          const SuccessButtons& buttons) override;
};

/// The prompter in use; a QtUiPrompter unless a test installed another.
UiPrompter& ui_prompter();

/// Installs `prompter` (nullptr restores the Qt one) and returns the one it replaces.
std::unique_ptr<UiPrompter> set_ui_prompter(std::unique_ptr<UiPrompter> prompter);

} // namespace quillora
