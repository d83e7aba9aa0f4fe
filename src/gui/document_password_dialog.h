// The password of a document that needs one to open: the small dialog that
// asks for it, and where it is held while that document is the chosen one.
// It lives in memory only: never in the settings, the keychain or the log.
#pragma once

#include "pdfsign/output/files.h"

#include <optional>
#include <string>

class QWidget;

namespace quillora {

/// Asks for the password of the document `file_name` in a modal dialog
/// (objectName "document_password_dialog", masked entry
/// "document_password_entry"); with `wrong_before`, it first says that the
/// last password was wrong. Null when the user cancels. The entry is
/// cleared before the dialog goes. GUI thread only.
pdfsign::DocumentPassword ask_document_password(QWidget* parent, const std::string& file_name, bool wrong_before);

/// Holds `password` as the one that opens `path`, in place of any other
/// document's (one document, or one batch, is chosen at a time). Null
/// forgets it. Any thread.
void hold_document_password(const std::string& path, pdfsign::DocumentPassword password);
/// The password held for `path`; null when none (another path's is not
/// handed out). Any thread.
pdfsign::DocumentPassword held_document_password(const std::string& path);

} // namespace quillora
