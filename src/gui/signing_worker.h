// One signing run off the GUI thread: the snapshot of inputs it works on, the
// steps it runs, and the worker thread that hands the outcome back to the GUI
// event loop.
#pragma once

#include "config.h"

#include "pdfsign/error.h"
#include "pdfsign/crypto/pkcs11.h"
#include "pdfsign/longterm/tsa.h"
#include "pdfsign/output/files.h"

#include <filesystem>
#include <vector>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillora {

class PDFSigner;

/// What any run needs to sign, taken on the GUI thread when the run starts:
/// the credential, the time stamp and where and how the signature goes. The
/// worker owns it alone; nothing in it is shared with the GUI.
struct SignerSetup {
    std::string cert_path;
    std::optional<std::string> key_path;
    std::string password; ///< wiped when the setup is destroyed
    std::optional<std::string> tsa_url; ///< none: no time stamp
    pdfsign::TsaAccount tsa_account;    ///< empty user: none; the password is wiped with the setup
    SignaturePosition position;
    bool lock_document = false;
    bool long_term = false; ///< add validation data (needs tsa_url)
    std::string language;
    std::optional<std::string> stamp_image; ///< PNG or JPEG on the left of the stamp
    SignatureClaims claims;                 ///< reason, location, contact; empty: the defaults
    /// Opens the documents when they are encrypted; wiped when the last
    /// holder lets go.
    pdfsign::DocumentPassword document_password;
    /// For a card or token: module paths besides those registered, and who
    /// is asked for a PIN the password does not give (see PDFSigner).
    std::vector<std::filesystem::path> pkcs11_modules;
    pdfsign::PinPrompt pin_prompt;

    SignerSetup() = default;
    ~SignerSetup();
    // Copies and moves would leave unwiped password bytes behind.
    SignerSetup(const SignerSetup&) = delete;
    SignerSetup& operator=(const SignerSetup&) = delete;

    bool timestamp_requested() const { return tsa_url.has_value(); }
};

/// The signer `setup` describes: its credential loaded, the stamp image,
/// the time-stamp account and the LTV choice set. Throws as PDFSigner does.
std::unique_ptr<PDFSigner> open_signer(const SignerSetup& setup);

/// One signing run: the setup, and which file goes where.
struct SigningRequest : SignerSetup {
    std::string input_path;
    std::string output_path;
};

/// How a run ended.
struct SigningOutcome {
    /// True when the run got as far as the signing operation; `signed_ok` is
    /// then its result. False when it failed before (the credential, say).
    bool reached_signing = false;
    bool signed_ok = false;
    /// Why the run failed, either way: the error's full message (never a
    /// secret) and what it is about.
    std::string error;
    pdfsign::ErrorKind error_kind = pdfsign::ErrorKind::Other;
    std::string output_path;
    bool timestamp_requested = false;
};

/// The worker's steps on the calling thread: build the PDFSigner from the
/// request, then sign with a visible signature (no reason, no location).
/// Touches no widget and never throws.
SigningOutcome perform_signing(const SigningRequest& request);

/// Starts one detached worker thread for `request`. When the run is over, its
/// outcome is posted into the GUI event loop (queued on the QApplication) and
/// `deliver` is called there with it; if the application object is already
/// gone, nothing is posted. `deliver` is only moved, never called, on the
/// worker thread: whatever it refers to it must check on the GUI thread
/// (a std::weak_ptr serves). The request's password is wiped as soon as the
/// run is over.
void start_signing_worker(std::unique_ptr<SigningRequest> request,
                          std::function<void(const SigningOutcome&)> deliver);

/// Counts its thread in running_signing_workers() while it lives, for
/// workers of other kinds of run.
class RunningWorkerCount {
  public:
    RunningWorkerCount();
    ~RunningWorkerCount();
    RunningWorkerCount(const RunningWorkerCount&) = delete;
    RunningWorkerCount& operator=(const RunningWorkerCount&) = delete;
};

/// Workers started and not yet finished, process-wide. Start-up uses it to
/// end the process at once after the window closed during a run.
int running_signing_workers();

/// Overwrites `text`'s whole buffer, then empties it.
void wipe_string(std::string& text);

} // namespace quillora
