// Decisions of the main window's workflow that need no widgets: which step
// the user has reached, whether the sign button may be used and what the
// status bar says while it may not.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

/// True when the file name's extension is ".p12" or ".pfx", in any case.
/// The extension starts at the last dot of the file name (not of a folder);
/// dots that begin the file name do not start one, so ".p12" alone has none.
bool is_pkcs12_path(std::string_view path);

/// 0 with nothing chosen; 1 with a PDF; 2 with a certificate; 3 with a
/// position. A later test overrides an earlier one, so a certificate alone
/// gives 2.
int compute_step(bool has_pdf, bool has_cert, bool has_position);

/// An input the sign button still waits for, in the order the status bar lists them.
enum class MissingItem { Pdf, Certificate, PrivateKey, Position };

struct GateResult {
    bool can_sign = false;
    std::vector<MissingItem> missing;  // empty exactly when can_sign
};

/// The sign-button gate. A key is needed unless the certificate is a PKCS#12
/// file or an identity on a card or in the keychain; with no certificate a
/// key counts as needed.
GateResult gate(bool has_pdf, const std::optional<std::string>& cert_path, bool has_key,
                bool has_position);

/// `text` without any ':' and without white space at either end.
std::string strip_colons(std::string_view text);

/// The item's text in the current UI language: "PDF", or the certificate,
/// private-key and position texts with colons stripped.
std::string missing_item_text(MissingItem item);

/// "Ready to sign", or "Missing:" followed by a blank and the items joined by
/// ", ", in the current UI language.
std::string gate_status_text(const GateResult& result);

} // namespace quillora
