// The usage line of each mode, and how a usage mistake is reported (the
// message, the usage, exit status 2). Shared by the front of quillora-sign,
// which answers mistakes in the command line, and by the modes, which answer
// mistakes in the options they use.
#pragma once

#include "options.h"

#include <string>

namespace quillora_sign {

extern const char* const SIGN_USAGE;
extern const char* const LIST_FIELDS_USAGE;
extern const char* const EXTEND_USAGE;
extern const char* const LIST_CERTIFICATES_USAGE;
extern const char* const VERIFY_USAGE;
extern const char* const UPDATE_TRUSTED_LISTS_USAGE;

/// Every mode's usage, as --help and a mistake outside any mode show it.
std::string full_usage();

/// Prints `e` and `usage` to standard error; returns EXIT_USAGE.
int usage_error(const UsageError& e, const std::string& usage);

} // namespace quillora_sign
