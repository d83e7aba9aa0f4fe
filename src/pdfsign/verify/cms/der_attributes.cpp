/*
 * Decides whether a SignerInfo's signed attributes were encoded in DER by re-encoding them as a
 * SET and comparing octet for octet. A re-encoding is kept only when it differs, and stays empty
 * when a constructed string leaves it no DER form.
 */
#include "pdfsign/verify/cms/der_attributes.h"

#include "pdfsign/verify/cms/signed_data.h"

namespace pdfsign::verify::cms {

DerAttributes check_der_attributes(const Tlv& signed_attributes) {
    DerAttributes out;
    const std::string as_signed = signed_attributes_as_signed(signed_attributes);
    auto set = read_tlv(as_signed);
    // When the octets cannot be read, out is returned as first constructed.
    if (!set)
        return out;
    out.reencoded = der_reencoding(*set, true);
    out.der = out.reencoded && *out.reencoded == as_signed;
    // A byte-for-byte match needs no re-encoding, so it is dropped.
    if (out.der)
        out.reencoded.reset();
    return out;
}

} // namespace pdfsign::verify::cms
