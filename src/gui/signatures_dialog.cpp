/*
 * Shows a document's verification result as a list with one row per signature, the chosen
 * signature's details below it, the long-term offer and the trusted-lists status. fill() rebuilds
 * every row from result_ and keeps the selected row by index; show_selected() updates the details
 * and enables the buttons for the signature that is chosen. Trusting a certificate and toggling
 * online revocation both end in verify_again(), which replaces result_, refills the list and
 * passes the new result to on_result_changed. Viewing a signed version reads the bytes that
 * signature covers into a separate preview dialog.
 */
#include "signatures_dialog.h"

#include "accessible_texts.h"

#include "logging.h"
#include "long_term_offer.h"
#include "settings.h"
#include "off_gui_thread.h"
#include "signature_check.h"
#include "signatures_overview.h"
#include "signed_version_view.h"
#include "translations.h"
#include "trusted_lists_status.h"
#include "ui_seam.h"
#include "verification_report.h"

#include <QBrush>
#include <QCheckBox>
#include <QClipboard>
#include <QColor>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <ctime>
#include <exception>
#include <filesystem>

namespace quillora {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Each mark has a fixed colour; a value outside the switch falls back to Bad's colour.
QColor mark_colour(SignatureMark mark) {
    switch (mark) {
    case SignatureMark::Good: return QColor(0x10, 0xB9, 0x81);
    case SignatureMark::Warning: return QColor(0xD9, 0x77, 0x06);
    case SignatureMark::Bad: return QColor(0xDC, 0x26, 0x26);
    }
    return QColor(0xDC, 0x26, 0x26);
}

} // namespace

// Builds and connects every widget before fill(), which reads the list, the labels and the
// buttons.
SignaturesDialog::SignaturesDialog(QWidget* parent, std::string path, pdfsign::verify::DocumentResult result,
                                   std::string language)
    : QDialog(parent), path_(std::move(path)), result_(std::move(result)), language_(std::move(language)) {
    const Translator tr(language_);
    setObjectName("signatures_dialog");
    setWindowTitle(q(tr.get("sig_dialog_title", {{"file", std::filesystem::path(path_).filename().string()}})));
    resize(760, 520);

    auto* layout = new QVBoxLayout(this);
    list = new QTreeWidget(this);
    list->setObjectName("signatures_list");
    list->setRootIsDecorated(false);
    list->setAllColumnsShowFocus(true);
    // The first column has no title; it holds the coloured mark, so its header gets an accessible
    // text instead.
    list->setHeaderLabels({QString(), q(tr.get("sig_col_verdict")), q(tr.get("sig_col_signer")),
                           q(tr.get("sig_col_time")), q(tr.get("sig_col_changes")), q(tr.get("sig_col_level")),
                           q(tr.get("sig_col_place")), q(tr.get("sig_col_trust")), q(tr.get("sig_col_qualification"))});
    list->header()->setStretchLastSection(true);
    list->headerItem()->setData(0, Qt::AccessibleTextRole, q(tr.get("a11y_status")));
    list->setAccessibleName(q(tr.get("a11y_signatures_list")));
    layout->addWidget(list, 2);

    details = new QPlainTextEdit(this);
    details->setObjectName("signature_details");
    details->setReadOnly(true);
    details->setAccessibleName(q(tr.get("a11y_signature_details")));
    details->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(details, 3);

    long_term_label = new QLabel(this);
    long_term_label->setObjectName("long_term_offer");
    long_term_label->setWordWrap(true);
    long_term_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(long_term_label);
    lists_status = new QLabel(this);
    lists_status->setObjectName("trusted_lists_status");
    lists_status->setTextFormat(Qt::PlainText);
    lists_status->setWordWrap(true);
    lists_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(lists_status);

    auto* buttons = new QHBoxLayout;
    trust_btn = new QPushButton(q(tr.get("sig_trust")), this);
    trust_btn->setObjectName("trust_btn");
    view_btn = new QPushButton(q(tr.get("sig_view_signed")), this);
    view_btn->setObjectName("view_signed_btn");
    copy_btn = new QPushButton(q(tr.get("sig_copy_report")), this);
    copy_btn->setObjectName("copy_report_btn");
    close_btn = new QPushButton(q(tr.get("close")), this);
    close_btn->setObjectName("close_btn");
    close_btn->setDefault(true);
    online_checkbox = new QCheckBox(q(tr.get("sig_check_online")), this);
    online_checkbox->setObjectName("online_checkbox");
    // The box shows the inverse of the offline option from the current settings.
    online_checkbox->setChecked(!window_verify_options().offline);
    layout->addWidget(online_checkbox);
    buttons->addWidget(view_btn);
    buttons->addWidget(trust_btn);
    buttons->addStretch(1);
    buttons->addWidget(copy_btn);
    buttons->addWidget(close_btn);
    layout->addLayout(buttons);

    // currentItemChanged also fires while fill() clears and repopulates the list.
    QObject::connect(list, &QTreeWidget::currentItemChanged, this, [this] { show_selected(); });
    QObject::connect(copy_btn, &QPushButton::clicked, this, [this] { copy_report(); });
    QObject::connect(trust_btn, &QPushButton::clicked, this, [this] { trust_selected(); });
    QObject::connect(view_btn, &QPushButton::clicked, this, [this] { view_signed_version(); });
    QObject::connect(close_btn, &QPushButton::clicked, this, &QDialog::accept);
    // The setting is saved before verify_again(), which reads the options from the settings.
    QObject::connect(online_checkbox, &QCheckBox::toggled, this, [this](bool checked) {
        Settings changes = Settings::object();
        changes[CHECK_REVOCATION_ONLINE_SETTING] = checked;
        save_settings(changes);
        verify_again();
    });
    fill();
}

void SignaturesDialog::fill() {
    // No selection counts as row 0. Example: row 3 selected and the new result has 2 signatures:
    // min(3, 1) selects row 1.
    const int keep = std::max(0, selected());
    list->clear();
    for (const auto& signature : result_.signatures) {
        const SignatureRow row = signature_row(signature, language_);
        auto* item = new QTreeWidgetItem(list, {QStringLiteral("\u25CF"), q(row.verdict), q(row.signer), q(row.time),
                                                q(row.changes), q(row.level), q(row.place), q(row.trust),
                                                q(row.qualification)});
        item->setForeground(0, QBrush(mark_colour(row.mark)));
        // The coloured mark reads as the whole row in words.
        item->setData(0, Qt::AccessibleTextRole,
                      q(signature_row_sentence(row, list->topLevelItemCount() - 1, language_)));
        item->setForeground(1, QBrush(mark_colour(row.mark)));
    }
    // The last column is left alone because it stretches to fill the width.
    for (int column = 0; column < list->columnCount() - 1; ++column)
        list->resizeColumnToContents(column);
    // The offer depends on the current time, so it is worked out again on every fill.
    const auto offer = long_term_offer(result_, std::time(nullptr));
    long_term_label->setText(offer ? q(long_term_offer_text(*offer, language_)) : QString());
    long_term_label->setVisible(offer.has_value());
    lists_status->setText(q(trusted_lists_status_text(result_.trusted_lists, last_trusted_lists_update(), language_,
                                                      std::time(nullptr))));
    if (list->topLevelItemCount() > 0)
        list->setCurrentItem(list->topLevelItem(std::min(keep, list->topLevelItemCount() - 1)));
    // Called explicitly so that the details and buttons also match an empty list, where no row
    // gets selected.
    show_selected();
}

// Returns -1 both before the list exists and when no row is current.
int SignaturesDialog::selected() const {
    if (!list || !list->currentItem())
        return -1;
    return list->indexOfTopLevelItem(list->currentItem());
}

void SignaturesDialog::show_selected() {
    const int index = selected();
    // With no signature chosen, the whole report is shown and neither button applies.
    if (index < 0) {
        details->setPlainText(q(verification_text(result_, language_)));
        trust_btn->setEnabled(false);
        view_btn->setEnabled(false);
        return;
    }
    details->setPlainText(q(signature_details_text(result_, static_cast<std::size_t>(index), language_)));
    const auto& signature = result_.signatures[static_cast<std::size_t>(index)];
    // Enabled only when certificate_to_trust finds a certificate for this signature.
    trust_btn->setEnabled(certificate_to_trust(signature) != nullptr);
    // Viewing needs a signature that covers a revision, has a sound structure and is not marked
    // removed.
    view_btn->setEnabled(signature.coverage == pdfsign::verify::Coverage::Revision && signature.structure_ok &&
                         !signature.removed);
}

void SignaturesDialog::view_signed_version() {
    const int index = selected();
    if (index < 0)
        return;
    const auto& signature = result_.signatures[static_cast<std::size_t>(index)];
    // Checked again because the method is public and can be called without the button.
    if (signature.coverage != pdfsign::verify::Coverage::Revision || !signature.structure_ok)
        return;
    const Translator tr(language_);
    const std::string file = std::filesystem::path(path_).filename().string();
    try {
        // The signed bytes end where the second byte range ends. Example: ranges {0, 1000, 9000,
        // 500} give end 9500.
        MupdfDocument revision = MupdfDocument::from_bytes(
            read_signed_revision(path_, signature.byte_range[2] + signature.byte_range[3]), file);
        auto* view = new SignedVersionView(
            this, std::move(revision),
            tr.get("sig_signed_version_title",
                   {{"file", file},
                    {"revision", std::to_string(signature.revision)},
                    {"count", std::to_string(signature.revision_count)}}),
            tr.get("sig_signed_version_banner"));
        // open() returns at once, and the view deletes itself when closed, so nothing here holds
        // on to it.
        view->setAttribute(Qt::WA_DeleteOnClose);
        view->open();
    } catch (const std::exception& error) {
        log_error(std::string("Cannot show the signed version: ") + error.what());
        ui_prompter().error(this, tr.get("error"), tr.get("sig_view_failed", {{"error", error.what()}}));
    }
}

void SignaturesDialog::copy_report() {
    // The whole report goes to the clipboard, whichever row is selected.
    QGuiApplication::clipboard()->setText(q(verification_text(result_, language_)));
}

void SignaturesDialog::trust_selected() {
    const int index = selected();
    if (index < 0)
        return;
    const pdfsign::verify::CertificateInfo* certificate =
        certificate_to_trust(result_.signatures[static_cast<std::size_t>(index)]);
    if (!certificate)
        return;
    const Translator tr(language_);
    // The question defaults to No; declining leaves everything unchanged.
    if (!ui_prompter().question_default_no(this, tr.get("sig_trust_title"), trust_question(*certificate, language_)))
        return;
    try {
        const std::filesystem::path saved = trust_certificate(*certificate);
        log_info("Trusted for verifying signatures: " + certificate->subject + " (" + saved.string() + ")");
    } catch (const std::exception& error) {
        log_error(std::string("Cannot trust the certificate: ") + error.what());
        ui_prompter().error(this, tr.get("error"), tr.get("sig_trust_failed", {{"error", error.what()}}));
        // On failure the result is kept as it was and nothing is verified again.
        return;
    }
    verify_again();
}

void SignaturesDialog::verify_again() {
    // The dialog keeps painting meanwhile.
    const std::string path = path_;
    const pdfsign::verify::VerifyOptions options = window_verify_options();
    result_ = call_off_gui_thread([&] { return verify_quietly(path, options); });
    fill();
    // Called only when a handler is set.
    if (on_result_changed)
        on_result_changed(result_);
}

} // namespace quillora
