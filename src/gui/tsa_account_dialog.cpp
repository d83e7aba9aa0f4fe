/*
 * Collects the address, user name and password of the user's own time-stamp authority in a modal
 * window that exec builds afresh on each call. The prefilled password sits in `prefill_` only
 * until exec copies it into the masked entry and wipes it. OK is routed through _try_accept, which
 * stores `answer_` and accepts only when check_own_tsa finds nothing wrong; otherwise the reason
 * appears and the window stays open. The window is not deleted on close, so its fields stay
 * readable after exec returns; the destructor clears the password field and deletes the window.
 */
#include "tsa_account_dialog.h"

#include "main_window_kit.h"
#include "translations.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillora {

using window_kit::password_text;
using window_kit::q;
using window_kit::tq;

TsaAccountDialog::TsaAccountDialog(QWidget* parent, std::optional<OwnTsa> current, std::string password)
    : parent_(parent), current_(std::move(current)) {
    prefill_.password = std::move(password);
}

TsaAccountDialog::~TsaAccountDialog() {
    // The password field's text goes with the window; clear it first so the
    // widget's buffer does not linger.
    if (password_entry)
        password_entry->clear();
    // `window` is a QPointer, so this is null, and the delete does nothing, if the parent already
    // destroyed the dialog.
    delete window.data();
}

std::optional<OwnTsaAnswer> TsaAccountDialog::exec() {
    // Parented to `parent_` so it is shown modal over it; deletion is left to the destructor, not
    // to closing.
    auto* dialog = new QDialog(parent_);
    window = dialog;
    dialog->setObjectName("tsa_account_dialog");
    dialog->setWindowTitle(tq("tsa_account_title"));
    auto* layout = new QVBoxLayout(dialog);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    // Each field's accessible name is its label text, so it can be found by that name as well as
    // by its object name.
    const auto entry = [&](const char* name, const char* label_key) {
        auto* field = new QLineEdit(dialog);
        field->setObjectName(name);
        field->setAccessibleName(tq(label_key));
        field->setMinimumWidth(360);
        form->addRow(tq(label_key), field);
        return field;
    };
    url_entry = entry("tsa_url_entry", "tsa_account_address");
    url_entry->setPlaceholderText(QStringLiteral("https://"));
    user_entry = entry("tsa_user_entry", "tsa_account_user");
    password_entry = entry("tsa_password_entry", "tsa_account_password");
    password_entry->setEchoMode(QLineEdit::Password);
    if (current_) {
        url_entry->setText(q(current_->url));
        user_entry->setText(q(current_->user));
    }
    // The conversion uses the explicit byte length; the wipe right after leaves the widget's text
    // as the only copy held here.
    password_entry->setText(QString::fromUtf8(prefill_.password.data(),
                                              static_cast<qsizetype>(prefill_.password.size())));
    pdfsign::secure_wipe(prefill_.password);

    problem = new QLabel(dialog);
    problem->setObjectName("tsa_account_problem");
    problem->setWordWrap(true);
    problem->hide();
    layout->addWidget(problem);

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    layout->addWidget(buttons);
    // Not wired to accept directly: _try_accept decides whether the window may close, while Cancel
    // closes at once.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [this] { _try_accept(); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);

    // Cleared so that an answer left from an earlier exec is never returned.
    answer_.reset();
    const int result = dialog->exec();
    password_entry->clear();
    // Only _try_accept's window->accept() gives Accepted, and it comes right after `answer_` is
    // set; any other close drops whatever is there.
    if (result != QDialog::Accepted)
        answer_.reset();
    return std::move(answer_);
}

void TsaAccountDialog::_try_accept() {
    OwnTsaAnswer answer;
    // Address and user are trimmed; the password is taken exactly as typed.
    answer.own.url = url_entry->text().trimmed().toStdString();
    answer.own.user = user_entry->text().trimmed().toStdString();
    answer.account.password = password_text(password_entry);
    const OwnTsaProblem found = check_own_tsa(answer.own.url, answer.own.user, answer.account.password);
    if (found != OwnTsaProblem::None) {
        problem->setText(q(t(own_tsa_problem_key(found))));
        problem->show();
        return;
    }
    // The account's user is filled only after the check passes, from the already trimmed name.
    answer.account.user = answer.own.user;
    answer_ = std::move(answer);
    window->accept();
}

} // namespace quillora
