/*
 * Looks up interface texts by key in a fixed table that maps each key to one text per language
 * code. It falls back to the default language and finally to the bracketed key itself. Texts may
 * hold {name} placeholders, which are filled from the caller's arguments only when every
 * placeholder has one; otherwise the text comes back as written. A Translator holds one language
 * code, checked against LANGUAGES whenever it is set. The free functions t, set_language and
 * get_language share one process-wide Translator, while callers that need a particular language
 * build their own.
 */
#include "translations.h"

#include <algorithm>
#include <optional>

namespace quillora {

// The language codes a Translator accepts, each paired with the language's own name for itself.
// is_supported_language scans this list and nothing else, so a code added here is accepted at
// once. Keys that have no text for the new code then show the default language's text through get.
const std::vector<std::pair<std::string, std::string>> LANGUAGES = {
    {"en", "English"},
    {"cs", "Čeština"},
};

// Serves as a fallback twice. The constructor takes it for any unsupported code, and get uses its
// text when a key has none in the current language. When a key lacks this code as well, get
// returns the bracketed key, so only a text under this code keeps other languages from showing the
// marker.
const std::string DEFAULT_LANGUAGE = "en";

// clang-format off
const std::map<std::string, std::map<std::string, std::string>> TRANSLATIONS = {
    // Main window title and cards
    {"app_title", {{"en", "Quillora - Digital PDF Signing"}, {"cs", "Quillora - Digitální podepisování PDF"}}},
    {"section_pdf", {{"en", "1. PDF Document"}, {"cs", "1. PDF dokument"}}},
    {"section_certificate", {{"en", "2. Certificate and Private Key"}, {"cs", "2. Certifikát a privátní klíč"}}},
    {"section_position", {{"en", "3. Signature Position in PDF"}, {"cs", "3. Pozice podpisu v PDF"}}},
    {"section_tsa", {{"en", "4. Timestamp (TSA)"}, {"cs", "4. Časové razítko (TSA)"}}},

    // Main window controls
    {"no_file_selected", {{"en", "No file selected"}, {"cs", "Žádný soubor nevybrán"}}},
    {"select_pdf", {{"en", "Select PDF..."}, {"cs", "Vybrat PDF..."}}},
    {"certificate", {{"en", "Certificate (.p12/.crt):"}, {"cs", "Certifikát (.p12/.crt):"}}},
    {"private_key", {{"en", "Private key (.pem):"}, {"cs", "Priv. klíč (.pem):"}}},
    {"not_selected", {{"en", "Not selected"}, {"cs", "Nevybrán"}}},
    {"select", {{"en", "Select..."}, {"cs", "Vybrat..."}}},
    {"not_needed_p12", {{"en", "(not needed for .p12)"}, {"cs", "(není potřeba pro .p12)"}}},
    {"password_optional", {{"en", "Password (optional):"}, {"cs", "Heslo (volitelné):"}}},
    {"show", {{"en", "Show"}, {"cs", "Zobrazit"}}},
    {"remember_certificate", {{"en", "Remember certificate and password"}, {"cs", "Zapamatovat certifikát a heslo"}}},
    {"position_not_selected", {{"en", "Position not selected - click to select location in document"},
                               {"cs", "Pozice nevybrána - klikněte pro výběr místa v dokumentu"}}},
    {"select_position", {{"en", "Select position..."}, {"cs", "Vybrat pozici..."}}},
    {"server", {{"en", "Server:"}, {"cs", "Server:"}}},
    {"lock_document", {{"en", "Lock document after signing"}, {"cs", "Zamknout dokument po podpisu"}}},
    {"lock_document_hint", {{"en", "(prevents additional signatures)"}, {"cs", "(zabrání dalším podpisům)"}}},
    {"long_term_validation", {{"en", "Add long-term validation data (LTV)"}, {"cs", "Přidat data pro dlouhodobé ověření (LTV)"}}},
    {"long_term_failed", {{"en", "The long-term validation data could not be obtained:\n{error}\n\nNothing was written. Sign without LTV?"},
                          {"cs", "Data pro dlouhodobé ověření se nepodařilo získat:\n{error}\n\nNic nebylo zapsáno. Podepsat bez LTV?"}}},
    {"sign_pdf", {{"en", "Sign PDF"}, {"cs", "Podepsat PDF"}}},
    // The user's own time-stamp authority
    {"tsa_other", {{"en", "Other..."}, {"cs", "Jiný..."}}},
    {"tsa_account_title", {{"en", "Your own time-stamp server"}, {"cs", "Vlastní server časových razítek"}}},
    {"tsa_account_address", {{"en", "Address:"}, {"cs", "Adresa:"}}},
    {"tsa_account_user", {{"en", "User name (optional):"}, {"cs", "Uživatelské jméno (nepovinné):"}}},
    {"tsa_account_password", {{"en", "Password:"}, {"cs", "Heslo:"}}},
    {"tsa_problem_no_address", {{"en", "Enter the server's address."}, {"cs", "Zadejte adresu serveru."}}},
    {"tsa_problem_bad_address", {{"en", "The address must begin with http:// or https:// and name a server."},
                                 {"cs", "Adresa musí začínat http:// nebo https:// a uvádět server."}}},
    {"tsa_problem_account_in_address",
     {{"en", "Enter the user name and password in their own fields, not in the address."},
      {"cs", "Uživatelské jméno a heslo zadejte do jejich polí, ne do adresy."}}},
    {"tsa_problem_no_user", {{"en", "A password needs a user name."}, {"cs", "K heslu je potřeba uživatelské jméno."}}},
    {"tsa_problem_no_password", {{"en", "Enter the password for the user name."},
                                 {"cs", "Zadejte heslo k uživatelskému jménu."}}},
    {"tsa_problem_password_in_clear",
     {{"en", "A password is sent only over https:// (or to 127.0.0.1 on this computer), never in the clear over http://."},
      {"cs", "Heslo se posílá jen přes https:// (nebo na 127.0.0.1 v tomto počítači), nikdy nešifrovaně přes http://."}}},

    // Status bar and message boxes
    {"ready_to_sign", {{"en", "Ready to sign"}, {"cs", "Připraven k podpisu"}}},
    {"missing", {{"en", "Missing:"}, {"cs", "Chybí:"}}},
    {"position", {{"en", "position"}, {"cs", "pozice"}}},
    {"page", {{"en", "Page"}, {"cs", "Stránka"}}},
    {"position_field",
     {{"en", "Signature field {name} (page {page})"}, {"cs", "Podpisové pole {name} (stránka {page})"}}},
    {"box_shrunk_to_fit",
     {{"en", "box shrunk to {width} × {height} pt to fit the page"},
      {"cs", "rámeček zmenšen na {width} × {height} pt, aby se vešel na stránku"}}},
    {"signing", {{"en", "Signing document..."}, {"cs", "Podepisuji dokument..."}}},
    {"success", {{"en", "Success"}, {"cs", "Úspěch"}}},
    {"signed_successfully",
     {{"en", "PDF was successfully signed!\n\nOutput: {path}\n\nSignature includes timestamp and is compatible with authorities."},
      {"cs", "PDF bylo úspěšně podepsáno!\n\nVýstup: {path}\n\nPodpis obsahuje časové razítko a je kompatibilní s úřady."}}},
    // A run without a time-stamp server must not claim a time stamp.
    {"signed_successfully_no_timestamp",
     {{"en", "PDF was successfully signed!\n\nOutput: {path}\n\nThe signature has no timestamp (no timestamp server was selected)."},
      {"cs", "PDF bylo úspěšně podepsáno!\n\nVýstup: {path}\n\nPodpis neobsahuje časové razítko (nebyl vybrán server časových razítek)."}}},
    {"error", {{"en", "Error"}, {"cs", "Chyba"}}},
    {"signing_error",
     {{"en", "An error occurred during signing.\n\nCheck:\n• Certificate and key validity\n• Private key password (if encrypted)\n• Internet connection (for timestamp)"},
      {"cs", "Při podepisování došlo k chybě.\n\nZkontrolujte:\n• Správnost certifikátu a klíče\n• Heslo k privátnímu klíči (pokud je zašifrovaný)\n• Připojení k internetu (pro časové razítko)"}}},
    {"error_during_signing", {{"en", "An error occurred during signing:\n\n{error}"},
                              {"cs", "Při podepisování došlo k chybě:\n\n{error}"}}},
    {"warning", {{"en", "Warning"}, {"cs", "Upozornění"}}},
    // Signature appearance
    {"appearance_button", {{"en", "Appearance..."}, {"cs", "Vzhled..."}}},
    {"appearance", {{"en", "Appearance"}, {"cs", "Vzhled"}}},
    {"signature_image", {{"en", "Signature image (shown on the left of the stamp):"},
                         {"cs", "Obrázek podpisu (vlevo v razítku):"}}},
    {"choose_image", {{"en", "Choose image..."}, {"cs", "Vybrat obrázek..."}}},
    {"no_image", {{"en", "No image"}, {"cs", "Bez obrázku"}}},
    {"signer_claims", {{"en", "What the signature says (optional):"}, {"cs", "Co podpis uvádí (volitelné):"}}},
    {"claim_reason", {{"en", "Reason:"}, {"cs", "Důvod:"}}},
    {"claim_location", {{"en", "Location:"}, {"cs", "Místo:"}}},
    {"claim_contact", {{"en", "Contact:"}, {"cs", "Kontakt:"}}},
    {"document_password_title",
     {{"en", "The document is protected by a password"}, {"cs", "Dokument je chráněn heslem"}}},
    {"document_password_label", {{"en", "Document password:"}, {"cs", "Heslo dokumentu:"}}},
    {"document_password_wrong",
     {{"en", "The password is wrong. Try again."}, {"cs", "Heslo není správné. Zkuste to znovu."}}},
    {"dialog_images", {{"en", "PNG and JPEG images"}, {"cs", "Obrázky PNG a JPEG"}}},

    // Success box buttons
    {"open_pdf", {{"en", "Open PDF"}, {"cs", "Otevřít PDF"}}},
    {"show_in_folder", {{"en", "Show in folder"}, {"cs", "Zobrazit ve složce"}}},

    // Why something failed: one line of its own under a box's general text
    {"reason_file_unreadable", {{"en", "The file cannot be read"}, {"cs", "Soubor nelze přečíst"}}},
    {"reason_output_unwritable", {{"en", "The signed file cannot be written to its folder"},
                                  {"cs", "Podepsaný soubor nelze zapsat do jeho složky"}}},
    {"reason_not_pdf", {{"en", "The file is not a PDF document"}, {"cs", "Soubor není dokument PDF"}}},
    {"reason_damaged", {{"en", "The PDF is damaged and cannot be read"}, {"cs", "PDF je poškozené a nelze je přečíst"}}},
    {"reason_needs_password", {{"en", "The PDF needs a password to open"}, {"cs", "PDF vyžaduje k otevření heslo"}}},
    {"reason_document_password_wrong",
     {{"en", "The document's password is wrong"}, {"cs", "Heslo dokumentu není správné"}}},
    {"reason_public_key_encrypted",
     {{"en", "The PDF is encrypted for certificates, not with a password; it cannot be opened here"},
      {"cs", "PDF je zašifrované pro certifikáty, ne heslem; zde jej nelze otevřít"}}},
    {"reason_signing_forbidden", {{"en", "The document's security settings do not permit signing"},
                                  {"cs", "Nastavení zabezpečení dokumentu nedovoluje podpis"}}},
    {"reason_certified", {{"en", "The document is certified and permits no changes"},
                          {"cs", "Dokument je certifikovaný a nedovoluje žádné změny"}}},
    {"reason_tsa_unreachable", {{"en", "The time-stamp server could not be reached"},
                                {"cs", "Server časových razítek není dostupný"}}},
    {"reason_tsa_timeout", {{"en", "The time-stamp server did not answer within {seconds} s"},
                            {"cs", "Server časových razítek neodpověděl do {seconds} s"}}},
    {"reason_tsa_failed", {{"en", "The time-stamp server did not return a valid time stamp"},
                           {"cs", "Server časových razítek nevrátil platné časové razítko"}}},
    {"reason_certificate_expired", {{"en", "The certificate has expired"}, {"cs", "Platnost certifikátu vypršela"}}},
    {"reason_certificate_not_yet_valid", {{"en", "The certificate is not valid yet"},
                                          {"cs", "Certifikát ještě není platný"}}},
    {"reason_certificate_not_for_signing", {{"en", "The certificate is not meant for signing documents"},
                                            {"cs", "Certifikát není určen k podepisování dokumentů"}}},
    {"reason_key_unsupported", {{"en", "The private key uses a type or algorithm that is not supported"},
                                {"cs", "Privátní klíč používá nepodporovaný typ nebo algoritmus"}}},
    {"reason_wrong_password", {{"en", "The password of the certificate or key is wrong"},
                               {"cs", "Heslo k certifikátu nebo klíči je nesprávné"}}},
    {"reason_password_missing", {{"en", "The certificate or key is protected: enter its password"},
                                 {"cs", "Certifikát nebo klíč je chráněný: zadejte jeho heslo"}}},
    {"reason_image_unreadable", {{"en", "The signature image cannot be read"},
                                 {"cs", "Obrázek podpisu nelze načíst"}}},
    {"reason_wrong_pin", {{"en", "The PIN is wrong"}, {"cs", "PIN je nesprávný"}}},
    {"reason_wrong_pin_few_tries",
     {{"en", "The PIN is wrong; few tries are left before the card blocks it"},
      {"cs", "PIN je nesprávný; zbývá jen několik pokusů, než jej karta zablokuje"}}},
    {"reason_wrong_pin_last_try",
     {{"en", "The PIN is wrong; this is the last try: one more wrong PIN blocks it"},
      {"cs", "PIN je nesprávný; zbývá poslední pokus: další chybný PIN jej zablokuje"}}},
    {"reason_pin_locked", {{"en", "The PIN is blocked: unblock it with the card's own tool"},
                           {"cs", "PIN je zablokovaný: odblokujte jej nástrojem dodaným ke kartě"}}},
    {"reason_pin_missing", {{"en", "The card needs its PIN: enter it"},
                            {"cs", "Karta vyžaduje PIN: zadejte jej"}}},
    {"reason_token_removed", {{"en", "The card was removed: insert it and try again"},
                              {"cs", "Karta byla vyjmuta: vložte ji a zkuste to znovu"}}},
    {"reason_token_not_found", {{"en", "The card or token with the certificate is not present"},
                                {"cs", "Karta nebo token s certifikátem nejsou připojeny"}}},
    {"reason_cancelled", {{"en", "Signing was cancelled"}, {"cs", "Podepisování bylo zrušeno"}}},
    {"reason_page_missing", {{"en", "The document does not have the page chosen for the signature"},
                             {"cs", "Dokument nemá stránku zvolenou pro podpis"}}},
    {"batch_output_clash", {{"en", "Another document of this run is written to {filename}"},
                            {"cs", "Do souboru {filename} se zapisuje jiný dokument tohoto podepisování"}}},

    // Many documents at once; Czech counts take three forms (1, 2-4, 5 and more)
    {"documents_chosen_one", {{"en", "{count} PDF document selected"}, {"cs", "Vybrán {count} PDF dokument"}}},
    {"documents_chosen_few", {{"en", "{count} PDF documents selected"}, {"cs", "Vybrány {count} PDF dokumenty"}}},
    {"documents_chosen_many", {{"en", "{count} PDF documents selected"}, {"cs", "Vybráno {count} PDF dokumentů"}}},
    {"batch_progress", {{"en", "Signed {done} of {total} - {filename}"},
                        {"cs", "Podepsáno {done} z {total} - {filename}"}}},
    {"files_exist_overwrite", {{"en", "These files already exist:\n{files}\nOverwrite them?"},
                               {"cs", "Tyto soubory již existují:\n{files}\nPřepsat je?"}}},
    {"batch_finished", {{"en", "Signing finished"}, {"cs", "Podepisování dokončeno"}}},
    {"batch_signed_list", {{"en", "Signed ({count}):"}, {"cs", "Podepsáno ({count}):"}}},
    {"batch_failed_list", {{"en", "Not signed ({count}):"}, {"cs", "Nepodepsáno ({count}):"}}},
    {"batch_and_more", {{"en", "... and {count} more"}, {"cs", "... a dalších {count}"}}},
    {"page_from_end", {{"en", "Count the page from the end (last page)"},
                       {"cs", "Počítat stránku od konce (poslední stránka)"}}},
    {"position_page_from_end", {{"en", "Page {page} from the end, ({x}, {y})"},
                                {"cs", "Stránka {page} od konce, ({x}, {y})"}}},
    {"position_last_page", {{"en", "Last page, ({x}, {y})"}, {"cs", "Poslední stránka, ({x}, {y})"}}},
    {"cannot_open_pdf", {{"en", "The file {filename} cannot be opened."},
                         {"cs", "Soubor {filename} nelze otevřít."}}},

    {"select_pdf_first", {{"en", "Please select a PDF document first"}, {"cs", "Nejprve vyberte PDF dokument"}}},
    {"file_exists", {{"en", "File exists"}, {"cs", "Soubor existuje"}}},
    {"file_exists_overwrite", {{"en", "File {filename} already exists.\nOverwrite?"},
                               {"cs", "Soubor {filename} již existuje.\nPřepsat?"}}},

    // Position picker
    {"select_signature_position", {{"en", "Select signature position"}, {"cs", "Vyberte pozici podpisu"}}},
    {"page_label", {{"en", "Page:"}, {"cs", "Stránka:"}}},
    {"zoom", {{"en", "Zoom:"}, {"cs", "Zoom:"}}},
    {"click_to_place", {{"en", "Click where you want to place the signature"},
                        {"cs", "Klikněte na místo, kde chcete umístit podpis"}}},
    {"confirm", {{"en", "Confirm"}, {"cs", "Potvrdit"}}},
    {"cancel", {{"en", "Cancel"}, {"cs", "Zrušit"}}},
    {"click_to_place_first", {{"en", "Click to place signature first!"}, {"cs", "Nejprve klikněte pro umístění podpisu!"}}},
    // Screen-reader texts
    {"a11y_step_done", {{"en", "Step {n} of {count}: {name}, done"}, {"cs", "Krok {n} z {count}: {name}, hotovo"}}},
    {"a11y_step_todo", {{"en", "Step {n} of {count}: {name}, to do"}, {"cs", "Krok {n} z {count}: {name}, zbývá"}}},
    {"a11y_steps", {{"en", "Step {n} of {count}: {name}"}, {"cs", "Krok {n} z {count}: {name}"}}},
    {"a11y_mark_good", {{"en", "All signatures valid"}, {"cs", "Všechny podpisy platné"}}},
    {"a11y_mark_warning", {{"en", "A signature needs attention"}, {"cs", "Podpis vyžaduje pozornost"}}},
    {"a11y_mark_bad", {{"en", "A signature is invalid"}, {"cs", "Podpis je neplatný"}}},
    {"a11y_row_signature", {{"en", "Signature {n}: {verdict}"}, {"cs", "Podpis {n}: {verdict}"}}},
    {"a11y_row_signer", {{"en", "Signed by {signer}"}, {"cs", "Podepsal(a) {signer}"}}},
    {"a11y_row_changes", {{"en", "Changes: {changes}"}, {"cs", "Změny: {changes}"}}},
    {"a11y_row_level", {{"en", "Level: {level}"}, {"cs", "Úroveň: {level}"}}},
    {"a11y_row_trust", {{"en", "Trusted through {trust}"}, {"cs", "Důvěra přes {trust}"}}},
    {"a11y_status", {{"en", "Status"}, {"cs", "Stav"}}},
    {"a11y_signatures_list", {{"en", "Signatures"}, {"cs", "Podpisy"}}},
    {"a11y_signature_details", {{"en", "Signature details"}, {"cs", "Podrobnosti podpisu"}}},
    {"a11y_steps_name", {{"en", "Signing steps"}, {"cs", "Kroky podpisu"}}},
    {"picker_description", {{"en", "Signature box {width} × {height} at {x}, {y} pt on page {page} of {pages}"},
                            {"cs", "Pole podpisu {width} × {height} na {x}, {y} pt na stránce {page} z {pages}"}}},
    {"picker_description_hidden",
     {{"en", "Page {page} of {pages}. Press an arrow key or Return to show the signature box, then Return to place it"},
      {"cs", "Stránka {page} z {pages}. Šipka nebo Enter zobrazí pole podpisu, další Enter ho umístí"}}},
    {"picker_view_name", {{"en", "Page preview"}, {"cs", "Náhled stránky"}}},
    {"picker_prev_page", {{"en", "Previous page"}, {"cs", "Předchozí stránka"}}},
    {"picker_next_page", {{"en", "Next page"}, {"cs", "Další stránka"}}},
    {"picker_zoom_in", {{"en", "Zoom in"}, {"cs", "Přiblížit"}}},
    {"picker_zoom_out", {{"en", "Zoom out"}, {"cs", "Oddálit"}}},

    // Menus
    {"menu_about", {{"en", "About Quillora"}, {"cs", "O aplikaci Quillora"}}},
    {"menu_help", {{"en", "Help"}, {"cs", "Nápověda"}}},
    {"menu_website", {{"en", "Visit Website"}, {"cs", "Navštívit web"}}},

    // File-open dialogs
    {"dialog_select_pdf", {{"en", "Select PDF document"}, {"cs", "Vyberte PDF dokument"}}},
    {"dialog_pdf_files", {{"en", "PDF files"}, {"cs", "PDF soubory"}}},
    {"dialog_all_files", {{"en", "All files"}, {"cs", "Všechny soubory"}}},
    {"dialog_select_certificate", {{"en", "Select certificate"}, {"cs", "Vyberte certifikát"}}},
    {"dialog_pkcs12", {{"en", "PKCS#12 (recommended)"}, {"cs", "PKCS#12 (doporučeno)"}}},
    {"dialog_certificates", {{"en", "Certificates"}, {"cs", "Certifikáty"}}},
    {"dialog_select_key", {{"en", "Select private key"}, {"cs", "Vyberte privátní klíč"}}},
    {"dialog_pem_files", {{"en", "PEM files"}, {"cs", "PEM soubory"}}},
    {"dialog_select_module", {{"en", "Select PKCS#11 module"}, {"cs", "Vyberte modul PKCS#11"}}},
    {"dialog_pkcs11_modules", {{"en", "PKCS#11 modules"}, {"cs", "Moduly PKCS#11"}}},

    // Certificates on cards, tokens and in the keychain
    {"from_card_or_keychain", {{"en", "From card or keychain..."}, {"cs", "Z karty nebo klíčenky..."}}},
    {"pin", {{"en", "PIN:"}, {"cs", "PIN:"}}},
    {"identity_dialog_title", {{"en", "Certificates on cards and in the keychain"},
                               {"cs", "Certifikáty na kartách a v klíčence"}}},
    {"identity_subject", {{"en", "Name"}, {"cs", "Jméno"}}},
    {"identity_issuer", {{"en", "Issuer"}, {"cs", "Vydavatel"}}},
    {"identity_valid_until", {{"en", "Valid until"}, {"cs", "Platný do"}}},
    {"identity_key_usage", {{"en", "Key usage"}, {"cs", "Použití klíče"}}},
    {"identity_location", {{"en", "Location"}, {"cs", "Umístění"}}},
    {"identity_note", {{"en", "Note"}, {"cs", "Poznámka"}}},
    {"identity_expired", {{"en", "Expired on {date}"}, {"cs", "Platnost vypršela {date}"}}},
    {"identity_not_yet_valid", {{"en", "Not valid until {date}"}, {"cs", "Platný až od {date}"}}},
    {"identity_wrong_usage", {{"en", "Not meant for signing (key usage)"},
                              {"cs", "Není určen k podepisování (použití klíče)"}}},
    {"identity_no_key", {{"en", "No private key"}, {"cs", "Chybí privátní klíč"}}},
    {"identity_unreadable", {{"en", "The certificate cannot be read"}, {"cs", "Certifikát nelze přečíst"}}},
    {"no_identities", {{"en", "No certificate was found on a card, a token or in the keychain."},
                       {"cs", "Na kartě, tokenu ani v klíčence nebyl nalezen žádný certifikát."}}},
    {"keychain_location", {{"en", "Keychain"}, {"cs", "Klíčenka"}}},
    {"token_certificate", {{"en", "Card: {token}"}, {"cs", "Karta: {token}"}}},
    {"add_module", {{"en", "Add module..."}, {"cs", "Přidat modul..."}}},
    {"pin_dialog_title", {{"en", "PIN"}, {"cs", "PIN"}}},
    {"pin_for_token", {{"en", "Enter the PIN of the card \"{token}\":"}, {"cs", "Zadejte PIN karty „{token}“:"}}},
    {"pin_for_key", {{"en", "The key \"{key}\" on the card \"{token}\" needs its own PIN for this signature:"},
                     {"cs", "Klíč „{key}“ na kartě „{token}“ vyžaduje pro tento podpis vlastní PIN:"}}},
    {"pin_few_tries", {{"en", "Few tries are left before the card blocks the PIN."},
                       {"cs", "Zbývá jen několik pokusů, než karta PIN zablokuje."}}},
    {"pin_last_try", {{"en", "This is the last try: one more wrong PIN blocks it."},
                      {"cs", "Toto je poslední pokus: další chybný PIN jej zablokuje."}}},
    // The signatures a chosen document already carries
    {"sig_checking", {{"en", "Checking signatures…"}, {"cs", "Kontroluji podpisy…"}}},
    {"sig_cannot_check", {{"en", "The signatures cannot be checked: {error}"}, {"cs", "Podpisy nelze ověřit: {error}"}}},
    {"sig_signed_by", {{"en", "Signed by {name}"}, {"cs", "Podepsáno: {name}"}}},
    {"sig_certified_by", {{"en", "Certified by {name} ({permissions})"}, {"cs", "Certifikováno: {name} ({permissions})"}}},
    {"sig_timestamped_by", {{"en", "Time-stamped by {name}"}, {"cs", "Časové razítko: {name}"}}},
    {"sig_and_others", {{"en", "{who} and {others}"}, {"cs", "{who} a {others}"}}},
    {"sig_p1", {{"en", "no changes allowed"}, {"cs", "změny nejsou povoleny"}}},
    {"sig_p2", {{"en", "form filling and signing allowed"}, {"cs", "povoleno vyplňování formulářů a podepisování"}}},
    {"sig_p3", {{"en", "form filling, signing and comments allowed"}, {"cs", "povoleno vyplňování, podepisování a komentáře"}}},
    {"sig_valid_one", {{"en", "valid"}, {"cs", "platný"}}},
    {"sig_valid_all", {{"en", "all valid"}, {"cs", "všechny platné"}}},
    {"sig_button", {{"en", "Signatures..."}, {"cs", "Podpisy..."}}},
    {"sig_invalid_title", {{"en", "Invalid signature"}, {"cs", "Neplatný podpis"}}},
    {"sig_invalid_question",
     {{"en", "This document already carries a signature that does not hold:\n\n{line}\n\nYour signature would stand under a document that was changed or damaged after it was signed. Sign it anyway?"},
      {"cs", "Tento dokument již nese podpis, který neplatí:\n\n{line}\n\nVáš podpis by stál pod dokumentem, který byl po podpisu změněn nebo poškozen. Přesto podepsat?"}}},
    {"sig_after_valid", {{"en", "valid"}, {"cs", "platný"}}},
    {"sig_after_untrusted", {{"en", "valid, not trusted: your certificate's issuer is not among the trusted"},
                             {"cs", "platný, nedůvěryhodný: vydavatel vašeho certifikátu není mezi důvěryhodnými"}}},
    {"sig_check_cancelled", {{"en", "Signature check cancelled: the signatures of this document were not checked"},
                             {"cs", "Kontrola podpisů zrušena: podpisy tohoto dokumentu nebyly zkontrolovány"}}},
    {"sig_check_again", {{"en", "Check signatures"}, {"cs", "Zkontrolovat podpisy"}}},
    {"sig_certified_refusal",
     {{"en", "{line}\n\nThe document is certified and permits no changes: a further signature would break its certification."},
      {"cs", "{line}\n\nDokument je certifikovaný a nedovoluje žádné změny: další podpis by jeho certifikaci porušil."}}},
    {"sig_dialog_title", {{"en", "Signatures in {file}"}, {"cs", "Podpisy v {file}"}}},
    {"sig_col_verdict", {{"en", "Verdict"}, {"cs", "Výsledek"}}},
    {"sig_col_signer", {{"en", "Signer"}, {"cs", "Podepsal"}}},
    {"sig_col_time", {{"en", "Time"}, {"cs", "Čas"}}},
    {"sig_col_changes", {{"en", "Changed after it"}, {"cs", "Změny po něm"}}},
    {"sig_col_level", {{"en", "PAdES"}, {"cs", "PAdES"}}},
    {"sig_col_place", {{"en", "Field and page"}, {"cs", "Pole a strana"}}},
    {"sig_time_stamped", {{"en", "time stamp"}, {"cs", "časové razítko"}}},
    {"sig_time_claimed", {{"en", "claimed by the signer"}, {"cs", "podle podepisujícího"}}},
    {"sig_changes_none", {{"en", "nothing"}, {"cs", "nic"}}},
    {"sig_changes_maintenance", {{"en", "validation data only"}, {"cs", "jen ověřovací data"}}},
    {"sig_changes_forms", {{"en", "signatures, form filling"}, {"cs", "podpisy, vyplnění formulářů"}}},
    {"sig_changes_annotations", {{"en", "annotations"}, {"cs", "anotace"}}},
    {"sig_changes_disallowed", {{"en", "other changes"}, {"cs", "jiné změny"}}},
    {"sig_removed", {{"en", "removed later"}, {"cs", "později odstraněn"}}},

    // What changed after a signature (the verifier's change codes)
    {"change_malformed_new_field", {{"en", "a malformed new form field"}, {"cs", "poškozené nové pole formuláře"}}},
    {"change_new_field_not_signature", {{"en", "a new form field that is not a signature field (object {object})"}, {"cs", "nové pole formuláře, které není podpisovým polem (objekt {object})"}}},
    {"change_timestamp_added", {{"en", "document time stamp \"{name}\" added"}, {"cs", "přidáno časové razítko dokumentu „{name}“"}}},
    {"change_signature_added_visible", {{"en", "signature \"{name}\" added (visible)"}, {"cs", "přidán podpis „{name}“ (viditelný)"}}},
    {"change_signature_added_invisible", {{"en", "signature \"{name}\" added (invisible)"}, {"cs", "přidán podpis „{name}“ (neviditelný)"}}},
    {"change_empty_signature_field_added_visible", {{"en", "empty signature field \"{name}\" added (visible)"}, {"cs", "přidáno prázdné podpisové pole „{name}“ (viditelné)"}}},
    {"change_empty_signature_field_added_invisible", {{"en", "empty signature field \"{name}\" added (invisible)"}, {"cs", "přidáno prázdné podpisové pole „{name}“ (neviditelné)"}}},
    {"change_field_list_removed", {{"en", "the form's field list was removed"}, {"cs", "seznam polí formuláře byl odstraněn"}}},
    {"change_field_removed", {{"en", "form field object {object}{what} removed from the form"}, {"cs", "z formuláře bylo odstraněno pole, objekt {object}{what}"}}},
    {"change_form_removed", {{"en", "the form was removed"}, {"cs", "formulář byl odstraněn"}}},
    {"change_form_setting_changed", {{"en", "form setting {key} changed"}, {"cs", "změněno nastavení formuláře {key}"}}},
    {"change_form_entry_changed", {{"en", "form entry {key} changed"}, {"cs", "změněna položka formuláře {key}"}}},
    {"change_widget_added", {{"en", "a widget that is no signature field added on page {page}"}, {"cs", "na stranu {page} přidán widget, který není podpisovým polem"}}},
    {"change_annotation_added", {{"en", "{what} annotation added on page {page}"}, {"cs", "na stranu {page} přidána anotace {what}"}}},
    {"change_widget_removed", {{"en", "a form widget removed from page {page}"}, {"cs", "ze strany {page} odstraněn widget formuláře"}}},
    {"change_annotation_removed", {{"en", "an annotation removed from page {page}"}, {"cs", "ze strany {page} odstraněna anotace"}}},
    {"change_object_deleted", {{"en", "object {object}{what} was deleted"}, {"cs", "objekt {object}{what} byl smazán"}}},
    {"change_encryption_changed", {{"en", "the encryption was changed"}, {"cs", "šifrování bylo změněno"}}},
    {"change_dss_added", {{"en", "validation data (DSS) added or extended"}, {"cs", "ověřovací data (DSS) přidána nebo rozšířena"}}},
    {"change_dss_extended", {{"en", "validation data (DSS) extended"}, {"cs", "ověřovací data (DSS) rozšířena"}}},
    {"change_document_entry_updated", {{"en", "document entry {key} updated"}, {"cs", "aktualizována položka dokumentu {key}"}}},
    {"change_metadata_updated", {{"en", "document metadata updated"}, {"cs", "metadata dokumentu aktualizována"}}},
    {"change_permissions_changed", {{"en", "document permissions (/Perms) changed"}, {"cs", "změněna oprávnění dokumentu (/Perms)"}}},
    {"change_catalog_entry_changed", {{"en", "document catalog entry {key} changed"}, {"cs", "změněna položka katalogu dokumentu {key}"}}},
    {"change_signature_value_changed", {{"en", "the signature value of field \"{name}\" was changed (object {object})"}, {"cs", "hodnota podpisu pole „{name}“ byla změněna (objekt {object})"}}},
    {"change_signature_field_signed", {{"en", "signature field \"{name}\" signed"}, {"cs", "podpisové pole „{name}“ podepsáno"}}},
    {"change_signature_value_replaced", {{"en", "the value of signature field \"{name}\" was replaced"}, {"cs", "hodnota podpisového pole „{name}“ byla nahrazena"}}},
    {"change_field_filled_in", {{"en", "form field \"{name}\" filled in"}, {"cs", "pole formuláře „{name}“ vyplněno"}}},
    {"change_field_entry_changed", {{"en", "form field \"{name}\" entry {key} changed"}, {"cs", "změněna položka {key} pole formuláře „{name}“"}}},
    {"change_field_appearance_changed", {{"en", "the appearance of form field \"{name}\" changed"}, {"cs", "změněn vzhled pole formuláře „{name}“"}}},
    {"change_page_entry_changed", {{"en", "page {page} entry {key} changed"}, {"cs", "změněna položka {key} strany {page}"}}},
    {"change_annotation_changed", {{"en", "an annotation on page {page} was changed (object {object})"}, {"cs", "anotace na straně {page} byla změněna (objekt {object})"}}},
    {"change_page_content_changed", {{"en", "the contents of page {page} were changed (object {object})"}, {"cs", "obsah strany {page} byl změněn (objekt {object})"}}},
    {"change_structure_tree_extended", {{"en", "the structure tree gained elements for new annotations"}, {"cs", "strom struktury získal prvky pro nové anotace"}}},
    {"change_appearance_names_added", {{"en", "annotation appearances added to the document's names"}, {"cs", "do názvů dokumentu přidány vzhledy anotací"}}},
    {"change_object_changed", {{"en", "object {object}{what} was changed"}, {"cs", "objekt {object}{what} byl změněn"}}},
    {"change_more_changes", {{"en", "..."}, {"cs", "..."}}},
    {"change_revision_not_compared", {{"en", "a later revision could not be compared: {error}"}, {"cs", "pozdější revizi nelze porovnat: {error}"}}},
    {"change_locked_field_changed", {{"en", "field \"{name}\" was locked by this signature and changed"}, {"cs", "pole „{name}“ bylo tímto podpisem uzamčeno, a přesto změněno"}}},
    {"change_visible_field_after_certification", {{"en", "a visible signature field was added after the certification"}, {"cs", "po certifikaci bylo přidáno viditelné podpisové pole"}}},
    {"change_role_catalog", {{"en", "the catalog"}, {"cs", "katalog dokumentu"}}},
    {"change_role_form", {{"en", "the form"}, {"cs", "formulář"}}},
    {"change_role_field_list", {{"en", "the form's field list"}, {"cs", "seznam polí formuláře"}}},
    {"change_role_field", {{"en", "field \"{name}\""}, {"cs", "pole „{name}“"}}},
    {"change_role_signature_value", {{"en", "the signature value of field \"{name}\""}, {"cs", "hodnota podpisu pole „{name}“"}}},
    {"change_role_appearance", {{"en", "an appearance of field \"{name}\""}, {"cs", "vzhled pole „{name}“"}}},
    {"change_role_page", {{"en", "page {page}"}, {"cs", "strana {page}"}}},
    {"change_role_annotation_list", {{"en", "the annotation list of page {page}"}, {"cs", "seznam anotací strany {page}"}}},
    {"change_role_metadata", {{"en", "the document metadata"}, {"cs", "metadata dokumentu"}}},
    {"change_role_validation_data", {{"en", "validation data"}, {"cs", "ověřovací data"}}},
    {"change_role_document_info", {{"en", "the document information"}, {"cs", "informace o dokumentu"}}},
    {"change_type_stream", {{"en", "a stream"}, {"cs", "proud"}}},
    {"change_detail_disallowed", {{"en", "changed after signing: {what}"}, {"cs", "změněno po podpisu: {what}"}}},
    {"change_detail_not_permitted", {{"en", "the certification (P={permissions}) does not permit: {what}"}, {"cs", "certifikace (P={permissions}) nepovoluje: {what}"}}},
    {"sig_page", {{"en", "page {page}"}, {"cs", "strana {page}"}}},
    {"sig_invisible", {{"en", "invisible"}, {"cs", "neviditelný"}}},
    {"sig_copy_report", {{"en", "Copy report"}, {"cs", "Kopírovat zprávu"}}},
    {"sig_report_copied", {{"en", "The report is on the clipboard."}, {"cs", "Zpráva je ve schránce."}}},
    {"sig_trust", {{"en", "Trust this certificate..."}, {"cs", "Důvěřovat tomuto certifikátu..."}}},
    {"sig_trust_title", {{"en", "Trust a certificate"}, {"cs", "Důvěřovat certifikátu"}}},
    {"sig_trust_question",
     {{"en", "Trust \"{name}\" for verifying signatures?\n\n{subject}\n\nSHA-256 fingerprint:\n{fingerprint}\n\nCompare the fingerprint with one its issuer gave you by another way. Every signature this certificate vouches for will then count as trusted."},
      {"cs", "Důvěřovat certifikátu „{name}“ při ověřování podpisů?\n\n{subject}\n\nOtisk SHA-256:\n{fingerprint}\n\nPorovnejte otisk s otiskem, který vám jeho vydavatel předal jinou cestou. Každý podpis, za který tento certifikát ručí, pak bude důvěryhodný."}}},
    {"sig_trust_failed", {{"en", "The certificate could not be saved: {error}"}, {"cs", "Certifikát nelze uložit: {error}"}}},
    {"sig_after_signing", {{"en", "How the new document verifies: {line}"}, {"cs", "Ověření nového dokumentu: {line}"}}},
    {"sig_view_signed", {{"en", "View signed version"}, {"cs", "Zobrazit podepsanou verzi"}}},
    {"sig_signed_version_title",
     {{"en", "{file}: signed version (revision {revision} of {count})"},
      {"cs", "{file}: podepsaná verze (revize {revision} z {count})"}}},
    {"sig_signed_version_banner",
     {{"en", "This is the document as this signature signed it, not as it is now. Nothing here is saved."},
      {"cs", "Takto dokument vypadal, když byl tímto podpisem podepsán, ne takto vypadá nyní. Nic z toho se neukládá."}}},
    {"sig_view_failed", {{"en", "The signed version cannot be shown: {error}"}, {"cs", "Podepsanou verzi nelze zobrazit: {error}"}}},
    {"sig_check_online", {{"en", "Check revocation online"}, {"cs", "Ověřovat zneplatnění online"}}},
    // What the EU trusted lists make of a signature
    {"sig_badge_qes", {{"en", "Qualified electronic signature"}, {"cs", "Kvalifikovaný elektronický podpis"}}},
    {"sig_badge_adesqc", {{"en", "Advanced signature with a qualified certificate"},
                          {"cs", "Zaručený elektronický podpis založený na kvalifikovaném certifikátu"}}},
    {"sig_badge_qseal", {{"en", "Qualified electronic seal"}, {"cs", "Kvalifikovaná elektronická pečeť"}}},
    {"sig_badge_aseal", {{"en", "Advanced seal with a qualified certificate"},
                         {"cs", "Zaručená elektronická pečeť založená na kvalifikovaném certifikátu"}}},
    {"sig_qualified_timestamp", {{"en", "qualified time stamp"}, {"cs", "kvalifikované časové razítko"}}},
    {"long_term_offer",
     {{"en", "The authority of this document's newest time stamp expires on {date}. Add a new document time stamp "
             "before then (quillora-sign --extend --lta) to keep proving when the document was signed."},
      {"cs", "Platnost autority nejnovějšího časového razítka tohoto dokumentu končí {date}. Do té doby přidejte nové "
             "časové razítko dokumentu (quillora-sign --extend --lta), aby bylo i nadále prokazatelné, kdy byl dokument podepsán."}}},
    {"sig_eu_trusted_list", {{"en", "EU trusted list ({name})"}, {"cs", "důvěryhodný seznam EU ({name})"}}},
    {"sig_col_trust", {{"en", "Trusted by"}, {"cs", "Důvěra"}}},
    {"sig_col_qualification", {{"en", "Qualification"}, {"cs", "Kvalifikace"}}},
    // Updating the EU trusted lists
    {"tl_update_action", {{"en", "Update trusted lists"}, {"cs", "Aktualizovat důvěryhodné seznamy"}}},
    {"tl_update_title", {{"en", "EU trusted lists"}, {"cs", "Důvěryhodné seznamy EU"}}},
    {"tl_update_running", {{"en", "Downloading and checking the EU trusted lists…"},
                           {"cs", "Stahují se a ověřují důvěryhodné seznamy EU…"}}},
    {"tl_update_failed", {{"en", "The trusted lists could not be updated: {error}"},
                          {"cs", "Důvěryhodné seznamy nelze aktualizovat: {error}"}}},
    {"tl_status_title", {{"en", "EU trusted lists:"}, {"cs", "Důvěryhodné seznamy EU:"}}},
    {"tl_status_none", {{"en", "none kept yet (Quillora › Update trusted lists)"},
                        {"cs", "zatím žádné uložené (Quillora › Aktualizovat důvěryhodné seznamy)"}}},
    {"tl_status_used", {{"en", "used (sequence {sequence}, issued {date})"},
                        {"cs", "použit (pořadové číslo {sequence}, vydán {date})"}}},
    {"tl_status_next", {{"en", "next update {date}"}, {"cs", "další aktualizace {date}"}}},
    {"tl_status_stale", {{"en", "OUT OF DATE since {date}"}, {"cs", "ZASTARALÝ od {date}"}}},
    {"tl_status_pivots", {{"en", "signers followed through pivots {pivots}"},
                          {"cs", "podepisující ověřeni přes pivotní seznamy {pivots}"}}},
    {"tl_status_last_update", {{"en", "Last update {date}:"}, {"cs", "Poslední aktualizace {date}:"}}},
    {"tl_status_last_ok", {{"en", "every list checked"}, {"cs", "všechny seznamy ověřeny"}}},
    {"sig_badge_by", {{"en", "{badge} by {name}"}, {"cs", "{badge}: {name}"}}},
    {"tl_update_lotl", {{"en", "EU list of the lists"}, {"cs", "Seznam seznamů EU"}}},
    {"tl_update_updated", {{"en", "updated"}, {"cs", "aktualizován"}}},
    {"tl_update_unchanged", {{"en", "up to date"}, {"cs", "aktuální"}}},
    {"tl_update_kept", {{"en", "kept the last good copy"}, {"cs", "ponechána poslední platná kopie"}}},
    {"tl_update_refused", {{"en", "NOT USED"}, {"cs", "NEPOUŽIT"}}},
    {"tl_update_removed", {{"en", "removed, no longer listed"}, {"cs", "odstraněn, již není uveden"}}},
    {"tl_update_details", {{"en", "sequence {sequence}, next update {date}"},
                           {"cs", "pořadové číslo {sequence}, další aktualizace {date}"}}},
    {"tl_problem_not_https", {{"en", "the address is not https"}, {"cs", "adresa není https"}}},
    {"tl_problem_download", {{"en", "the download failed"}, {"cs", "stažení selhalo"}}},
    {"tl_problem_too_large", {{"en", "the file is too large"}, {"cs", "soubor je příliš velký"}}},
    {"tl_problem_territory", {{"en", "the list is for another territory"}, {"cs", "seznam je pro jiné území"}}},
    {"tl_problem_older", {{"en", "the list offered is older than the copy kept"},
                          {"cs", "nabízený seznam je starší než uložená kopie"}}},
    {"close", {{"en", "Close"}, {"cs", "Zavřít"}}},
};
// clang-format on

bool is_supported_language(std::string_view code) {
    // Matches the whole code exactly and case-sensitively against the entries of LANGUAGES. "cs"
    // passes, while "CS", "cs-CZ" and the empty string do not. The scan runs on every construction
    // and every set_language call, over two entries.
    return std::any_of(LANGUAGES.begin(), LANGUAGES.end(),
                       [&](const auto& entry) { return entry.first == code; });
}

// The constructor has to end with some code, so an unsupported one becomes DEFAULT_LANGUAGE:
// Translator("de") reads English and Translator("cs") reads Czech. The code is copied into
// language_, so the string_view need not outlive the call.
Translator::Translator(std::string_view language)
    : language_(is_supported_language(language) ? std::string(language) : DEFAULT_LANGUAGE) {}

// An unsupported code is ignored, not replaced: on a translator set to "cs", set_language("de")
// leaves it on "cs". Among the members shown, language_ only ever receives a code that passed
// is_supported_language or DEFAULT_LANGUAGE. A caller that must know whether the change took
// effect has to test the code itself or read the language back.
void Translator::set_language(std::string_view code) {
    if (is_supported_language(code))
        language_ = std::string(code);
}

namespace {

// Marks a missing text visibly in the interface instead of leaving a blank label: a key
// "no_such_key" that is not in the table gives "[no_such_key]". Reserving key.size() + 2 covers
// the key and both brackets, so the appends below do not grow the buffer again.
std::string bracketed(std::string_view key) {
    std::string out;
    out.reserve(key.size() + 2);
    out += '[';
    out += key;
    out += ']';
    return out;
}

// Fills every {name}; returns nullopt as soon as a placeholder has no
// argument, because a half-filled text would be more misleading than none.
std::optional<std::string> fill(const std::string& text, const TextArgs& args) {
    // Scans left to right and copies the literal runs between placeholders. Example: "Signed
    // {done} of {total} - {filename}" with done=3, total=10 and filename=a.pdf yields "Signed 3 of
    // 10 - a.pdf". Arguments that no placeholder names are ignored, and a name used twice is
    // filled twice from the same argument.
    std::string out;
    // The text's own length is a first estimate; values longer than their placeholders just grow
    // the string as they are appended.
    out.reserve(text.size());
    std::size_t pos = 0;
    // pos always points just past what has been copied or consumed. Each turn either stops or
    // moves past a closing brace, so the loop makes a single pass over the text.
    while (pos < text.size()) {
        const std::size_t open = text.find('{', pos);
        // No further opening brace: the rest is copied unchanged, which is also the whole path for
        // a text with no placeholders.
        if (open == std::string::npos) {
            out.append(text, pos, std::string::npos);
            break;
        }
        // The first '}' after the opening brace closes it, so the name is everything between, even
        // another '{': in "{a{b}" the name is "a{b". An empty "{}" looks up the name "".
        const std::size_t close = text.find('}', open + 1);
        if (close == std::string::npos) {
            // An opening brace that is never closed is kept literally together with everything
            // after it. "Total {count" therefore comes back unchanged, while placeholders before
            // it have already been filled.
            out.append(text, pos, std::string::npos);
            break;
        }
        // Copies the literal run from pos up to, but not including, the opening brace. open - pos
        // is zero when a placeholder directly follows the previous one, as in "{a}{b}".
        out.append(text, pos, open - pos);
        const std::string name = text.substr(open + 1, close - open - 1);
        // Lookup is by exact name. One missing argument abandons the whole text, even if every
        // other placeholder could be filled: "Page {page} from the end, ({x}, {y})" with only page
        // and x gives nullopt once {y} is reached.
        const auto it = args.find(name);
        if (it == args.end())
            return std::nullopt;
        // The value is appended to the output and the scan goes on in the template, so a value is
        // never scanned again. A file name such as "a{b}.pdf" therefore stays literal and is not
        // taken for a placeholder.
        out += it->second;
        // Resumes just after the closing brace, so the placeholder's own text never reaches the
        // result.
        pos = close + 1;
    }
    // Every placeholder found was filled, or the text had none.
    return out;
}

} // namespace

// Falls back in three steps: the current language's text, else the default language's, else
// "[key]". Example: with language "cs", get("reason_tsa_timeout", {{"seconds", "30"}}) gives
// "Server časových razítek neodpověděl do 30 s". With language "en" the same call gives "The
// time-stamp server did not answer within 30 s".
std::string Translator::get(std::string_view key, const TextArgs& args) const {
    // TRANSLATIONS is a std::map keyed by std::string with the default comparator, which offers no
    // lookup by string_view. The key is therefore copied into a std::string first, once per call.
    const auto entry = TRANSLATIONS.find(std::string(key));
    // A key missing from the table comes back bracketed, so it shows on screen instead of throwing
    // or yielding an empty label.
    if (entry == TRANSLATIONS.end())
        return bracketed(key);
    // An entry may hold only some languages; the default language is tried before giving up.
    auto text = entry->second.find(language_);
    if (text == entry->second.end())
        text = entry->second.find(DEFAULT_LANGUAGE);
    // Reached only for a key whose entry has neither the current language nor the default one; it
    // ends in the same marker as an unknown key.
    if (text == entry->second.end())
        return bracketed(key);
    // With no arguments the text is returned as written, placeholders and all: in English,
    // t("batch_progress") gives "Signed {done} of {total} - {filename}". Passing arguments to a
    // text that holds no placeholder changes nothing, because fill then copies it whole.
    if (args.empty())
        return text->second;
    // When fill gives up, the caller gets the unfilled template, never a partly filled one. The
    // fallback is the text in the language actually found, not the bracketed key.
    return fill(text->second, args).value_or(text->second);
}

namespace {
// One Translator for the whole process, constructed without an argument the first time any of t,
// set_language or get_language runs. C++ initializes a function-local static only once, even when
// threads race on the first call. After that, set_language changes this shared object for every
// later t.
Translator& shared_translator() {
    static Translator instance;
    return instance;
}
} // namespace

// Uses the shared translator, so the language is whatever set_language last accepted.
// identity_choices and reference_summary instead build their own Translator per call for the
// language they are given.
std::string t(std::string_view key, const TextArgs& args) { return shared_translator().get(key, args); }

// Forwards to Translator::set_language, so an unsupported code is dropped without notice and the
// shared language stays as it was.
void set_language(std::string_view code) { shared_translator().set_language(code); }

std::string get_language() { return shared_translator().current_language(); }

} // namespace quillora
