// Signed attributes must be DER (RFC 5652 §5.3): the signature covers
// their encoding, and only DER gives one encoding per value, so a verifier
// that re-sorts them (as BouncyCastle and the EU DSS do) and one that takes
// them as written (OpenSSL, poppler) otherwise disagree on what was signed.
#pragma once

#include "pdfsign/verify/cms/der.h"

#include <optional>
#include <string>

namespace pdfsign::verify::cms {

struct DerAttributes {
    bool der = false;  ///< written exactly as DER writes them
    /// Their DER re-encoding (with the SET OF tag), when they have one and
    /// differ from it: what a verifier that re-encodes checks the signature
    /// over.
    std::optional<std::string> reencoded;
};

/// Re-encodes the signed attributes (the [0] IMPLICIT value of a
/// SignerInfo) in DER, SET OF elements in DER order, and compares.
DerAttributes check_der_attributes(const Tlv& signed_attributes);

} // namespace pdfsign::verify::cms
