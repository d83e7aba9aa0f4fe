// The modes of quillora-sign. Each checks the options it uses (throwing
// UsageError), runs, and returns the exit status; each has its own usage
// text, which follows a usage error in that mode.
#pragma once

#include "options.h"
#include "usage.h"

// The entry is the one symbol the modes' library shows; everything else in
// it is hidden (see tools/CMakeLists.txt).
#define QUILLORA_SIGN_MODES_EXPORT __attribute__((visibility("default")))

namespace quillora_sign {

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

/// Downloads and verifies the EU trusted lists into the kept copies, as the
/// window's "Update trusted lists" does: 0 when a list of the lists is in
/// use afterwards, 1 otherwise.
int run_update_trusted_lists(const Options& options);

/// Runs the mode the scanned command line asks for (not --help or
/// --version, which the front answers): the mode's exit status, and after a
/// mistake in its options, its usage and EXIT_USAGE. The one entry into the
/// modes, which the front opens as a library of their own (see
/// modes_entry.cpp); extern "C" so that it is found by an unmangled name.
extern "C" QUILLORA_SIGN_MODES_EXPORT int quillora_sign_run_modes(Options* options);

} // namespace quillora_sign
