/*
 * Reads and writes the stamp image path and the signer's reason, location and contact in the
 * shared settings, and builds the modal dialog that edits them. show creates the widgets, fills
 * the line edits from the stored claims and runs exec. choose_image, clear_image and save_claims
 * each write only their own keys to the settings at once, and _refresh redraws the name, preview
 * and clear button from image_path. The widget pointers stay null until show runs, and both
 * save_claims and _refresh check for that.
 */
#include "appearance_dialog.h"

#include "failure_reason.h"
#include "settings.h"
#include "translations.h"
#include "ui_seam.h"

#include "pdfsign/stamp/stamp_image.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>

namespace quillora {

namespace {

// Translates a key and converts the resulting UTF-8 std::string to a QString.
QString tq(const char* key) { return QString::fromStdString(t(key)); }

} // namespace

std::optional<std::string> stored_signature_image() {
    return settings_string(load_settings(), SIGNATURE_IMAGE_KEY);
}

SignatureClaims stored_signature_claims() {
    const Settings settings = load_settings();
    auto read = [&](const char* key) {
        // A missing key reads as an empty string before cleaning.
        const std::string cleaned = clean_claim(settings_string(settings, key).value_or(""));
        if (!claim_too_long(cleaned))
            return cleaned;
        // Cut at a character boundary: the first MAX_CLAIM_CHARACTERS characters.
        std::size_t characters = 0, at = 0;
        // A character is counted at each byte that is not a UTF-8 continuation byte (10xxxxxx),
        // and the loop stops at the lead byte of the character just past the limit. With a limit
        // of 2 and "aéb", the bytes a, C3 and b count as characters 1, 2 and 3 while A9 is
        // skipped, so the loop stops at b and "aé" is kept.
        for (; at < cleaned.size(); ++at)
            if ((static_cast<unsigned char>(cleaned[at]) & 0xC0) != 0x80 && characters++ == MAX_CLAIM_CHARACTERS)
                break;
        return cleaned.substr(0, at);
    };
    return {read(SIGNATURE_REASON_KEY), read(SIGNATURE_LOCATION_KEY), read(SIGNATURE_CONTACT_KEY)};
}

// image_path starts from the settings, while the widgets are only created by show.
AppearanceDialog::AppearanceDialog(QWidget* parent) : image_path(stored_signature_image()), parent_(parent) {}

// window is a QPointer, so if the dialog is already gone, data() is null and the delete does
// nothing.
AppearanceDialog::~AppearanceDialog() { delete window.data(); }

void AppearanceDialog::show() {
    auto* dialog = new QDialog(parent_);
    window = dialog;
    dialog->setObjectName("appearance_dialog");
    dialog->setWindowTitle(tq("appearance"));
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(tq("signature_image"), dialog));
    image_preview = new QLabel(dialog);
    image_preview->setObjectName("image_preview");
    image_preview->setFixedSize(240, 80);
    image_preview->setAlignment(Qt::AlignCenter);
    image_preview->setStyleSheet(QStringLiteral("background: white; border: 1px solid #E2E8F0;"));
    layout->addWidget(image_preview);
    image_name = new QLabel(dialog);
    image_name->setObjectName("image_name");
    layout->addWidget(image_name);
    auto* row = new QHBoxLayout;
    choose_btn = new QPushButton(tq("choose_image"), dialog);
    choose_btn->setObjectName("choose_image_btn");
    clear_btn = new QPushButton(tq("no_image"), dialog);
    clear_btn->setObjectName("no_image_btn");
    row->addWidget(choose_btn);
    row->addWidget(clear_btn);
    row->addStretch(1);
    layout->addLayout(row);

    layout->addWidget(new QLabel(tq("signer_claims"), dialog));
    auto* form = new QFormLayout;
    const SignatureClaims claims = stored_signature_claims();
    // Each entry is limited to MAX_CLAIM_CHARACTERS, and editingFinished (Return or loss of focus)
    // runs save_claims.
    auto entry = [&](const char* name, const char* label, const std::string& text) {
        auto* e = new QLineEdit(QString::fromStdString(text), dialog);
        e->setObjectName(name);
        e->setMaxLength(static_cast<int>(MAX_CLAIM_CHARACTERS));
        e->setAccessibleName(tq(label));
        form->addRow(tq(label), e);
        // The dialog is the connection's context, so the connection ends when the dialog is
        // destroyed.
        QObject::connect(e, &QLineEdit::editingFinished, dialog, [this] { save_claims(); });
        return e;
    };
    reason_entry = entry("reason_entry", "claim_reason", claims.reason);
    location_entry = entry("location_entry", "claim_location", claims.location);
    contact_entry = entry("contact_entry", "claim_contact", claims.contact);
    layout->addLayout(form);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    layout->addWidget(buttons);
    QObject::connect(choose_btn, &QPushButton::clicked, dialog, [this] { choose_image(); });
    QObject::connect(clear_btn, &QPushButton::clicked, dialog, [this] { clear_image(); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Must follow widget creation, because _refresh returns early while image_name is null.
    _refresh();
    dialog->exec();
    // Saving again after exec is harmless, since save_claims writes only the keys whose cleaned
    // text differs from the stored value.
    save_claims();
}

void AppearanceDialog::save_claims() {
    // Before show has built the entries there is nothing to read.
    if (!reason_entry)
        return;
    // Only what changed is written: the settings file is shared with other
    // windows' choices.
    const SignatureClaims before = stored_signature_claims();
    auto text = [](QLineEdit* e) { return clean_claim(e->text().toStdString()); };
    Settings changes = Settings::object();
    const std::pair<const char*, std::pair<std::string, std::string>> fields[] = {
        {SIGNATURE_REASON_KEY, {text(reason_entry), before.reason}},
        {SIGNATURE_LOCATION_KEY, {text(location_entry), before.location}},
        {SIGNATURE_CONTACT_KEY, {text(contact_entry), before.contact}},
    };
    // Example: if only the location changed, changes holds just the location key.
    for (const auto& [key, values] : fields)
        if (values.first != values.second)
            changes[key] = values.first;
    // Nothing is written when all three fields match the stored values.
    if (!changes.empty())
        save_settings(changes);
}

void AppearanceDialog::choose_image() {
    const auto path = ui_prompter().get_open_file_name(
        window.data(), t("choose_image"),
        t("dialog_images") + " (*.png *.jpg *.jpeg);;" + t("dialog_all_files") + " (*)");
    if (!path)
        return;
    // The image is loaded only to prove it can be read; the loaded result is discarded and only
    // the path is kept.
    try {
        (void)pdfsign::load_stamp_image(*path);
    } catch (const pdfsign::Error& error) {
        // The warning joins the translated reason with the file's name, without its folder.
        ui_prompter().warning(window.data(), t("warning"),
                              failure_reason(error.kind(), error.what(), get_language()) + "\n\n" +
                                  std::filesystem::path(*path).filename().string());
        return;
    }
    image_path = *path;
    Settings changes = Settings::object();
    changes[SIGNATURE_IMAGE_KEY] = *path;
    save_settings(changes);
    _refresh();
}

void AppearanceDialog::clear_image() {
    image_path.reset();
    Settings changes = Settings::object();
    changes[SIGNATURE_IMAGE_KEY] = nullptr;
    save_settings(changes);
    _refresh();
}

void AppearanceDialog::_refresh() {
    if (!image_name)
        return;
    // Only the file name is shown; with no image the no_image text is shown instead.
    image_name->setText(image_path ? QString::fromStdString(std::filesystem::path(*image_path).filename().string())
                                   : tq("no_image"));
    clear_btn->setEnabled(image_path.has_value());
    // A stored path that QPixmap cannot load gives a null pixmap, and the preview is then cleared
    // rather than reporting an error.
    const QPixmap picture = image_path ? QPixmap(QString::fromStdString(*image_path)) : QPixmap();
    if (picture.isNull())
        image_preview->clear();
    else
        image_preview->setPixmap(picture.scaled(image_preview->size() - QSize(8, 8), Qt::KeepAspectRatio,
                                                Qt::SmoothTransformation));
}

} // namespace quillora
