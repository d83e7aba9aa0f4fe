// Inside the list reader only: what a parsed list says, read along fixed
// paths once its signature checks.
#pragma once

#include "pdfsign/trusted_lists/list_reader.h"
#include "pdfsign/trusted_lists/xml.h"

#include <ctime>

namespace pdfsign::trusted_lists::detail {

/// What `root` claims to be, before any check. Throws
/// ListRefused(NotTrustedList) when it has no SchemeInformation.
ListClaim claim_of(const xmlNode* root);

/// read_trusted_list() on a parsed list whose root is `root` (a `now` of 0
/// leaves NextUpdate unchecked, for a pivot).
TrustedList read_parsed(xmlDoc* doc, xmlNode* root, const SignerPins& pins, std::time_t now);

} // namespace pdfsign::trusted_lists::detail
