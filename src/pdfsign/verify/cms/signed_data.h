// The layout of a CMS SignedData (RFC 5652 §5) as written: where each
// SignerInfo and its parts lie in the bytes, for the checks that must see
// them as the signer encoded them.
#pragma once

#include "pdfsign/verify/cms/der.h"

#include <optional>
#include <string_view>
#include <vector>

namespace pdfsign::verify::cms {

struct SignerInfoView {
    std::string_view whole;               ///< the SignerInfo's encoding
    std::string_view digest_algorithm;    ///< the AlgorithmIdentifier's encoding
    std::optional<Tlv> signed_attributes; ///< the [0] IMPLICIT SET OF Attribute, when present
    std::string_view signature_algorithm; ///< the AlgorithmIdentifier's encoding
    std::string_view signature;           ///< the signature value's octets
};

struct SignedDataView {
    std::string_view content_type;    ///< the eContentType OID's content octets
    bool has_content = false;         ///< eContent present (not detached)
    std::vector<std::string_view> signer_infos; ///< each SignerInfo's encoding, in order
};

/// The SignedData of a ContentInfo (BER); nullopt when `der` is no
/// ContentInfo holding a well-formed SignedData.
std::optional<SignedDataView> read_signed_data(std::string_view der);

/// The parts of one SignerInfo; nullopt when it is malformed.
std::optional<SignerInfoView> read_signer_info(std::string_view whole);

/// The bytes a signature over signed attributes covers: their encoding as
/// written, with the EXPLICIT SET OF tag in place of [0] (RFC 5652 §5.4).
std::string signed_attributes_as_signed(const Tlv& signed_attributes);

} // namespace pdfsign::verify::cms
