// How the front of quillora-sign reaches the modes. Where the build splits
// the program (Linux), the modes are a private library installed with it and
// opened only here, once the command line asks for real work: qpdf, OpenSSL,
// HarfBuzz and the two dozen libraries behind them take several times longer
// to load and bind than answering --version does. Elsewhere the modes are
// linked into the program.
#pragma once

#include "options.h"

namespace quillora_sign {

/// Runs the mode `options` asks for and returns the exit status; when the
/// modes' library cannot be opened, says why and returns EXIT_FAILED.
int run_modes(Options& options);

} // namespace quillora_sign
