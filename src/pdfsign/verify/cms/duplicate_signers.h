// Some signers write their one SignerInfo twice. Copies that are the same
// bytes say nothing new and count as one; different SignerInfos are two
// signers, which a PDF signature cannot have.
#pragma once

#include <string_view>
#include <vector>

namespace pdfsign::verify::cms {

struct DistinctSigners {
    std::vector<std::string_view> distinct; ///< each different SignerInfo once, in order
    bool duplicates = false;                ///< some were byte-identical copies (not PAdES baseline)
};

/// `signer_infos` (encodings) with byte-identical copies counted once.
DistinctSigners distinct_signer_infos(const std::vector<std::string_view>& signer_infos);

} // namespace pdfsign::verify::cms
