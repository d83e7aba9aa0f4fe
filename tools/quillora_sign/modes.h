// The modes of quillora-sign. Each checks the options it uses (throwing
// UsageError), runs, and returns the exit status; each has its own usage
// text, which follows a usage error in that mode.
#pragma once

#include "options.h"

namespace quillora_sign {

extern const char* const SIGN_USAGE;
extern const char* const LIST_FIELDS_USAGE;
extern const char* const EXTEND_USAGE;
extern const char* const LIST_CERTIFICATES_USAGE;
extern const char* const VERIFY_USAGE;

/// Signs every input: 0 all signed, 1 any not signed.
int run_sign(Options& options);
/// Validation data for the signatures of --extend's file: 0 written, 1 not.
int run_extend(const Options& options);
/// The signature fields of one input: 0 listed, 1 unreadable.
int run_list_fields(const Options& options);
/// The certificates on cards and tokens (and in the keychain): 0 or 1.
int run_list_certificates(Options& options);
/// Verifies the signatures of every input: 0 all valid, 1 one invalid or a
/// file unreadable, 3 one untrusted or indeterminate, 4 no signature.
int run_verify(const Options& options);

} // namespace quillora_sign
