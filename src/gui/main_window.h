// QuilloraApp: the application's one window -- menus, header band with the
// language selector, step indicator, the four input cards, the sign button
// and the status bar -- plus the language switch, the wheel rule and the
// signing workflow behind the controls.
#pragma once

#include "own_tsa.h"
#include "placement.h"
#include "settings.h"

#include "pdfsign/error.h"
#include "pdfsign/longterm/tsa.h"
#include "pdfsign/verify/result.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QEventLoop;
class QFrame;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenu;
class QMenuBar;
class QAction;
class QObject;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QWidget;

namespace quillora {

class StepIndicator;
struct SigningOutcome;
struct SignerSetup;
struct BatchOutcome;
struct BatchProgress;

/// The product's web site: opened by Visit Website, named in the About box.
inline constexpr const char* WEBSITE_URL = "https://quillora.app";

/// Scroll units for one wheel event: +1 (up) for a positive delta, -1 (down)
/// for a negative one, 0 for none. The size of the delta does not count.
int wheel_steps(int delta);

/// `value` rounded to a whole number, halves to the even neighbour:
/// 0.5 -> 0, 1.5 -> 2, 2.5 -> 2, -0.5 -> 0.
long long round_half_to_even(double value);

/// What pos_status says about a chosen box, in the current UI language:
/// "Page 1, (72, 640)" -- the page counted from 1, x and y in whole points;
/// "Last page, (72, 640)" or "Page 2 from the end, ..." for a page counted
/// from the end.
std::string position_status_text(const SelectedPosition& position);

/// Turns a time-stamp choice of tsa_combo into the endpoint a signing run
/// uses; none means no time stamp.
using TsaLookup = std::function<std::optional<std::string>(const std::string& display_name)>;

/// Test seam: the catalogue names only real internet services, while tests may
/// only reach 127.0.0.1. Installs `lookup` process-wide in place of the
/// catalogue (an empty function restores the catalogue) and returns the one it
/// replaces. The program itself never calls it.
TsaLookup set_tsa_lookup(TsaLookup lookup);

class QuilloraApp {
  public:
    /// Builds the whole window from the settings file (read once); errors
    /// (no display, say) reach the caller.
    QuilloraApp();
    /// Builds the whole window from `settings`, the settings file as read at
    /// start. What the first frame does not show -- the stored password of
    /// a remembered certificate -- is looked up once the first frame is out
    /// (after_first_frame).
    explicit QuilloraApp(const Settings& settings);
    ~QuilloraApp();
    QuilloraApp(const QuilloraApp&) = delete;
    QuilloraApp& operator=(const QuilloraApp&) = delete;

    /// Shows the window and runs the event loop until the window is closed.
    int run();

    /// Chooses `path` as the document, as if picked in the file dialog (what
    /// "Open with" and `quillora FILE.pdf` do). A file that cannot be opened
    /// as a PDF is reported in a warning box naming it and the reason, and
    /// the document chosen before stays.
    void open_document(const std::string& path);
    /// Chooses several documents for one run (one path: open_document). The
    /// first is opened as open_document does, since the position is chosen
    /// on it; the others are read when signed, and a bad one fails alone.
    void open_documents(const std::vector<std::string>& paths);

    std::unique_ptr<QMainWindow> root;

    // State of the signing inputs.
    std::optional<std::string> pdf_path;
    /// Every chosen document, pdf_path first; several make the run a batch.
    std::vector<std::string> pdf_paths;
    std::optional<std::string> cert_path;
    std::optional<std::string> key_path;
    std::optional<SelectedPosition> signature_position;
    int current_step = 0;

    // Menus.
    QMenuBar* menubar = nullptr;
    QMenu* app_menu = nullptr;
    QMenu* help_menu = nullptr;
    QAction* about_action = nullptr;
    QAction* website_action = nullptr;
    QAction* trusted_lists_action = nullptr; ///< "Update trusted lists"

    // Header and status bar.
    QLabel* title_label = nullptr;
    QLabel* globe_label = nullptr;
    QComboBox* lang_combo = nullptr;
    QLabel* status_label = nullptr;

    // Scrolling middle.
    QScrollArea* canvas = nullptr;
    QFrame* scroll_frame = nullptr;
    QFrame* content = nullptr;
    StepIndicator* step_indicator = nullptr;
    QFrame* cards = nullptr;

    QFrame* pdf_card = nullptr;
    QFrame* cert_card = nullptr;
    QFrame* pos_card = nullptr;
    QFrame* tsa_card = nullptr;
    QLabel* pdf_title = nullptr;
    QLabel* cert_title = nullptr;
    QLabel* pos_title = nullptr;
    QLabel* tsa_title = nullptr;

    QLabel* pdf_status = nullptr;
    QPushButton* pdf_btn = nullptr;
    /// The document card's second row, shown once a chosen document is
    /// being checked or carries signatures: a coloured mark, the verdict
    /// line and the "Signatures..." button.
    QFrame* sig_row = nullptr;
    QLabel* sig_mark = nullptr;
    QLabel* sig_line = nullptr;
    QPushButton* sig_btn = nullptr;
    QLabel* cert_label = nullptr;
    QLabel* cert_status = nullptr;
    QPushButton* cert_btn = nullptr;
    QPushButton* token_btn = nullptr; ///< "From card or keychain..."
    QLabel* key_label = nullptr;
    QLabel* key_status = nullptr;
    QPushButton* key_btn = nullptr;
    QLabel* pass_label = nullptr;
    QLineEdit* password_entry = nullptr;
    QCheckBox* show_checkbox = nullptr;
    QCheckBox* remember_cert_cb = nullptr;
    QLabel* pos_status = nullptr;
    QPushButton* pos_btn = nullptr;
    QPushButton* appearance_btn = nullptr;
    QLabel* server_label = nullptr;
    QComboBox* tsa_combo = nullptr;
    QFrame* lock_frame = nullptr;
    QCheckBox* lock_checkbox = nullptr;
    QCheckBox* ltv_checkbox = nullptr;
    QLabel* lock_hint = nullptr;
    QFrame* btn_frame = nullptr;
    QPushButton* sign_btn = nullptr;
    QProgressBar* progress = nullptr;

    // Value holders: the bound control holds the value.
    std::string lang_var() const;
    void set_lang_var(const std::string& code);
    std::string status_var() const;
    void set_status_var(const std::string& text);
    bool show_pass_var() const;
    bool remember_cert_var() const;
    std::string tsa_var() const;
    bool lock_doc_var() const;
    /// Ticked and available (an authority is chosen).
    bool ltv_var() const;
    /// The LTV box open only while an authority is chosen.
    void _update_ltv_option();

    /// The user's own authority is the choice ("Other...", the list's last entry).
    bool own_tsa_chosen() const;
    /// The endpoint of the chosen authority; none: no time stamp.
    std::optional<std::string> _chosen_tsa_url() const;
    /// The own authority as the settings keep it; none until one was accepted.
    std::optional<OwnTsa> own_tsa;
    /// "Other...": the address and account dialog. Accepted, it becomes the
    /// choice (address and user name in the settings, the password in the
    /// keychain); cancelled, the choice before stays.
    void _edit_own_tsa();

    void _create_menu();
    void _create_widgets(const Settings& settings);
    /// A card (not yet placed) and its title label.
    std::pair<QFrame*, QLabel*> _create_card(QWidget* parent, const std::string& icon,
                                             const std::string& title_key);
    /// Makes lang_var's code the UI language, stores it in the settings and relabels.
    void _change_language();
    void _update_all_texts();
    void _show_about();
    void _open_website();
    /// Scrolls the content one unit in the direction of `delta`.
    void _on_mousewheel(int delta);

    /// Step indicator, sign button and status bar from the state fields.
    void _update_step();
    void _update_sign_button();

    /// The verifier's result for pdf_path once its check is done; none while
    /// it runs, and for several documents.
    std::optional<pdfsign::verify::DocumentResult> signatures_result;
    /// Test seam: called on the GUI thread each time a check's result has
    /// been shown (a stale one, for a document no longer chosen, is not).
    std::function<void()> signatures_checked_hook;
    /// Starts checking pdf_path's signatures on a worker; "Checking
    /// signatures..." meanwhile. A check still running for another document
    /// is ignored when it ends.
    void _check_signatures();
    /// After the first frame, when TRUSTED_LISTS_AUTO_UPDATE_SETTING allows
    /// and the kept EU trusted lists are missing or stale, refreshes them on
    /// a worker, then checks pdf_path again. Quiet: the outcome shows in the
    /// signatures dialog and the log.
    void _refresh_trusted_lists_when_stale(const Settings& settings);
    /// Test seam: called on the GUI thread when the window's own refresh has
    /// ended (whether it downloaded or found nothing to do), with whether it ran.
    std::function<void(bool ran)> trusted_lists_refreshed_hook;
    /// The signatures row from signatures_result in the current language.
    void _show_signatures_line();
    /// The signatures dialog over signatures_result, not blocking the window.
    void _show_signatures_dialog();
    /// The signatures row's button: the dialog once checked; while checking,
    /// cancels the check; once cancelled, checks again.
    void _signatures_button();
    /// Before signing pdf_path: a certification that permits no changes is
    /// refused with an error box; when a signature in it is INVALID, asks
    /// whether to sign anyway (default No). True to go on.
    bool _confirm_signing_over_existing_signatures();

    void _select_pdf();
    /// Makes `path` the document: its status, a fresh position, the step.
    void _use_pdf(const std::string& path);
    void _select_certificate();
    /// "From card or keychain...": the identity list; the one taken becomes
    /// the certificate.
    void _select_identity();
    /// True when the certificate is on a card, a token or in the keychain.
    bool identity_chosen() const;
    void _select_key();
    void _select_position();
    /// The "Appearance" dialog: the signature image of the stamp.
    void _edit_appearance();
    void _toggle_password();
    void _on_remember_change();
    /// The remembered certificate as the settings name it; its stored
    /// password follows after the first frame.
    void _restore_last_certificate(const Settings& settings);
    void _sign_pdf();
    /// End of a run. `timestamped` says whether the run asked for a time
    /// stamp; the success text says so. A failure without a known reason
    /// shows the general error box.
    void _sign_complete(bool success, const std::string& output_path, bool timestamped = true);
    /// End of a failed run: the error box with the reason in a line of its
    /// own (signing_failure_text), the full message in the log.
    void _sign_error(const std::string& error, pdfsign::ErrorKind kind = pdfsign::ErrorKind::Other);

  private:
    /// Makes `path` the certificate: its status, the key row (not needed for
    /// PKCS#12) and, with `stored_password`, a password stored for it. The
    /// caller updates the step.
    void _use_certificate(const std::string& path, bool stored_password = true);
    /// Fills the password field from the keychain's password for `path`, if
    /// one is stored and `path` is still the certificate.
    void _fill_stored_password(const std::string& path);
    /// Makes the card or keychain identity `reference` the certificate:
    /// `summary` in its status, "PIN:" as the password's caption, no key
    /// row. The caller updates the step.
    void _use_identity(const std::string& reference, const std::string& summary);
    /// The key row and the password's caption for what is chosen.
    void _show_identity_mode();
    /// The worker's outcome, back on the GUI thread.
    void _deliver_outcome(const SigningOutcome& outcome);
    /// Opens `path` once as a PDF; a warning box names it and the reason when
    /// it cannot be opened.
    bool _check_opens(const std::string& path);
    /// When `path` needs a password to open, asks for it (again after a
    /// wrong one) and holds it for that document; false when the user gives
    /// up. Other faults of the file are left to whoever opens it next.
    bool _unlock_document(const std::string& path);
    /// Several documents: one run on the worker, progress, one summary.
    void _sign_batch(std::string password, const std::optional<std::string>& image);
    /// What every run takes from the window: the credential (`password` is
    /// moved in and wiped), the authority, the position and the choices.
    void _fill_signer_setup(SignerSetup& setup, std::string& password, const std::optional<std::string>& image);
    void _batch_progress(const BatchProgress& progress);
    void _batch_done(const BatchOutcome& outcome);
    /// Shows the progress bar at the left of the button row, or removes it.
    void _show_progress();
    void _hide_progress();
    /// Adds "Other..." to the authority list, selects the choice the settings
    /// remember and connects the list's handlers.
    void _set_up_tsa_choice(const Settings& settings);
    /// The own authority's account for a run: the user name and its password
    /// from the keychain (or from this session when the keychain refused it).
    pdfsign::TsaAccount _own_tsa_account();

    std::unique_ptr<QObject> events_;  // wheel rule and close watcher
    bool skip_long_term_once_ = false; // the user chose to sign without LTV after a failure
    int tsa_standing_index_ = 0;       // the authority choice a cancelled "Other..." returns to
    // Only when the keychain would not take it: the own authority's account
    // for this session (wiped with the window), and the address it is for.
    pdfsign::TsaAccount session_tsa_account_;
    std::string session_tsa_url_;
    QEventLoop* loop_ = nullptr;
    int signatures_generation_ = 0; // which check's result is still wanted
    bool signatures_cancelled_ = false; // the user stopped the check of pdf_path
    // Outcomes of runs are posted through a weak reference to this: once the
    // window is gone they find it expired and are dropped.
    struct SigningLink {
        QuilloraApp* app;
    };
    std::shared_ptr<SigningLink> signing_link_;
    friend class QuilloraAppEvents;
};

} // namespace quillora
