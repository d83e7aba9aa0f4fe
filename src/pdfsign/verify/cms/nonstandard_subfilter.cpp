/*
 * True only when read_signed_data parses `der`, it has no eContent, and exactly one distinct
 * SignerInfo remains once byte-identical copies collapse.
 */
#include "pdfsign/verify/cms/nonstandard_subfilter.h"

#include "pdfsign/verify/cms/duplicate_signers.h"
#include "pdfsign/verify/cms/signed_data.h"

namespace pdfsign::verify::cms {

bool reads_as_detached_cms(std::string_view der) {
    const auto view = read_signed_data(der);
    return view && !view->has_content && distinct_signer_infos(view->signer_infos).distinct.size() == 1;
}

} // namespace pdfsign::verify::cms
