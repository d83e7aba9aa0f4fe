/*
 * Keeps the first of each byte-identical SignerInfo encoding, in input order, and sets the
 * duplicates flag as soon as any later copy is dropped.
 */
#include "pdfsign/verify/cms/duplicate_signers.h"

#include <algorithm>

namespace pdfsign::verify::cms {

DistinctSigners distinct_signer_infos(const std::vector<std::string_view>& signer_infos) {
    DistinctSigners out;
    for (std::string_view si : signer_infos) {
        if (std::find(out.distinct.begin(), out.distinct.end(), si) != out.distinct.end())
            out.duplicates = true;
        else
            out.distinct.push_back(si);
    }
    return out;
}

} // namespace pdfsign::verify::cms
