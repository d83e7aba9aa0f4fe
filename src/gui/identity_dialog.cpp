#include "identity_dialog.h"

#include "failure_reason.h"
#include "off_gui_thread.h"
#include "translations.h"
#include "ui_seam.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <ctime>

namespace quillora {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }
QString tq(const char* key) { return q(t(key)); }

enum Column { Subject, Issuer, ValidUntil, KeyUsage, Location, Note, ColumnCount };

} // namespace

IdentityDialog::IdentityDialog(QWidget* parent, std::optional<std::string> current)
    : parent_(parent), current_(std::move(current)) {}

IdentityDialog::~IdentityDialog() { delete window.data(); }

std::optional<ChosenIdentity> IdentityDialog::exec() {
    auto* dialog = new QDialog(parent_);
    window = dialog;
    dialog->setObjectName("identity_dialog");
    dialog->setWindowTitle(tq("identity_dialog_title"));
    dialog->resize(820, 360);
    auto* layout = new QVBoxLayout(dialog);

    list = new QTreeWidget(dialog);
    list->setObjectName("identity_list");
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setColumnCount(ColumnCount);
    list->setHeaderLabels({tq("identity_subject"), tq("identity_issuer"), tq("identity_valid_until"),
                           tq("identity_key_usage"), tq("identity_location"), tq("identity_note")});
    list->header()->setStretchLastSection(true);
    layout->addWidget(list, 1);

    problems = new QLabel(dialog);
    problems->setObjectName("identity_problems");
    problems->setWordWrap(true);
    problems->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(problems);

    auto* row = new QHBoxLayout;
    add_module_btn = new QPushButton(tq("add_module"), dialog);
    add_module_btn->setObjectName("add_module_btn");
    row->addWidget(add_module_btn);
    row->addStretch(1);
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    row->addWidget(buttons);
    layout->addLayout(row);

    QObject::connect(add_module_btn, &QPushButton::clicked, dialog, [this] { add_module(); });
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(list, &QTreeWidget::itemSelectionChanged, dialog, [this] {
        buttons->button(QDialogButtonBox::Ok)->setEnabled(!list->selectedItems().isEmpty());
    });
    QObject::connect(list, &QTreeWidget::itemDoubleClicked, dialog, [this](QTreeWidgetItem* item, int) {
        if (item && (item->flags() & Qt::ItemIsEnabled))
            window->accept();
    });

    reload();
    if (dialog->exec() != QDialog::Accepted)
        return std::nullopt;
    const auto selected = list->selectedItems();
    if (selected.isEmpty())
        return std::nullopt;
    const auto index = static_cast<std::size_t>(list->indexOfTopLevelItem(selected.front()));
    if (index >= choices_.rows.size() || !choices_.rows[index].usable)
        return std::nullopt;
    const IdentityRow& chosen = choices_.rows[index];
    return ChosenIdentity{chosen.reference, chosen.subject + " (" + chosen.location + ")",
                          listing_.identities[index].in_keychain};
}

void IdentityDialog::reload() {
    const std::vector<std::filesystem::path> modules = configured_pkcs11_modules();
    // Tokens may be slow to answer, and a reader may wait for its card.
    listing_ = call_off_gui_thread([&] { return list_signing_identities(modules); });
    choices_ = identity_choices(listing_.identities, std::time(nullptr), get_language(), current_);
    _fill();
}

void IdentityDialog::_fill() {
    if (!list)
        return;
    list->clear();
    for (const IdentityRow& row : choices_.rows) {
        auto* item = new QTreeWidgetItem(list);
        item->setText(Subject, q(row.subject));
        item->setText(Issuer, q(row.issuer));
        item->setText(ValidUntil, q(row.valid_until));
        item->setText(KeyUsage, q(row.key_usage));
        item->setText(Location, q(row.location));
        item->setText(Note, q(row.reason));
        if (!row.usable) {
            // Shown, so the user sees the card was read, but not choosable.
            item->setFlags(Qt::NoItemFlags);
            for (int column = 0; column < ColumnCount; ++column)
                item->setToolTip(column, q(row.reason));
        }
    }
    for (int column = 0; column + 1 < ColumnCount; ++column)
        list->resizeColumnToContents(column);
    if (choices_.preselected) {
        QTreeWidgetItem* item = list->topLevelItem(static_cast<int>(*choices_.preselected));
        list->setCurrentItem(item);
        item->setSelected(true);
    }
    buttons->button(QDialogButtonBox::Ok)->setEnabled(choices_.preselected.has_value());

    QStringList lines;
    if (choices_.rows.empty())
        lines << tq("no_identities");
    for (const ListingProblem& problem : listing_.problems)
        lines << q(failure_reason(problem.kind, problem.message, get_language()));
    problems->setText(lines.join('\n'));
    problems->setVisible(!lines.isEmpty());
}

void IdentityDialog::add_module() {
    const auto path = ui_prompter().get_open_file_name(
        window.data(), t("dialog_select_module"),
#ifdef __APPLE__
        t("dialog_pkcs11_modules") + " (*.dylib *.so);;" + t("dialog_all_files") + " (*)");
#else
        t("dialog_pkcs11_modules") + " (*.so *.so.*);;" + t("dialog_all_files") + " (*)");
#endif
    if (!path)
        return;
    std::optional<pdfsign::Error> failure;
    call_off_gui_thread([&] {
        try {
            check_pkcs11_module(*path);
        } catch (const pdfsign::Error& error) {
            failure = error;
        }
    });
    if (failure) {
        ui_prompter().error(window.data(), t("error"),
                            failure_reason(failure->kind(), failure->what(), get_language()));
        return;
    }
    add_configured_pkcs11_module(*path);
    reload();
}

} // namespace quillora
