// The DSS's certificates and revocation data: an item that does not read
// is no evidence and is passed over.
#include "pdfsign/verify/steps/verifier_state.h"

namespace pdfsign::verify::detail {

// The evidence is labelled "DSS" even when the catalog has no /DSS dictionary, in which case
// nothing else is filled in.
Dss read_dss(QPDF& pdf) {
    Dss dss;
    dss.evidence.source = "DSS";
    QPDFObjectHandle d = pdf.getRoot().getKey("/DSS");
    if (!d.isDictionary())
        return dss;
    // For each stream in the array under `key`, the data is decoded with generalized filters.
    // Items that are not streams, that exceed MAX_SIGNATURE_BYTES, or that throw while being read
    // are skipped.
    auto streams = [&](const char* key, auto&& take) {
        QPDFObjectHandle list = d.getKey(key);
        if (!list.isArray())
            return;
        for (auto& s : list.aitems()) {
            if (!s.isStream())
                continue;
            try {
                auto data = s.getStreamData(qpdf_dl_generalized);
                if (data->getSize() > MAX_SIGNATURE_BYTES)
                    continue;
                take(data->getBuffer(), data->getSize());
            } catch (const std::exception&) {
                // An unreadable item is no evidence.
            }
        }
    };
    // A certificate whose DER does not parse adds nothing.
    streams("/Certs", [&](const unsigned char* p, std::size_t n) {
        if (X509* c = d2i_X509(nullptr, &p, static_cast<long>(n)))
            dss.certificates.emplace_back(c);
    });
    // OCSP responses are kept as raw bytes and not parsed here.
    streams("/OCSPs", [&](const unsigned char* p, std::size_t n) { dss.evidence.ocsp_responses.emplace_back(p, p + n); });
    // A CRL whose DER does not parse adds nothing.
    streams("/CRLs", [&](const unsigned char* p, std::size_t n) {
        if (X509_CRL* c = d2i_X509_CRL(nullptr, &p, static_cast<long>(n)))
            dss.evidence.crls.emplace_back(c);
    });
    openssl_clear_errors();
    return dss;
}

} // namespace pdfsign::verify::detail
