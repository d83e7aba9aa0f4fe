/*
 * Walks a CMS ContentInfo with the local TLV reader and checks each level's tags by hand. It
 * records the eContentType, whether eContent is present, and each SignerInfo's encoding exactly as
 * written. read_signer_info then splits one SignerInfo into its parts, and
 * signed_attributes_as_signed rebuilds the bytes a signature over signed attributes covers.
 */
#include "pdfsign/verify/cms/signed_data.h"

#include <string>

namespace pdfsign::verify::cms {

namespace {

// 1.2.840.113549.1.7.2, id-signedData
constexpr std::string_view SIGNED_DATA_OID = "\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02";

// Matches only a one-octet identifier, so a high-tag-number form never equals `first`.
bool is(const Tlv& t, unsigned char first) { return t.identifier.size() == 1 && t.first() == first; }

} // namespace

std::optional<SignedDataView> read_signed_data(std::string_view der) {
    auto info = read_tlv(der);
    if (!info || !is(*info, 0x30))
        return std::nullopt;
    auto top = read_children(*info);
    // A ContentInfo must be exactly a contentType OID equal to id-signedData and a [0] wrapper,
    // and the wrapper must hold exactly one SEQUENCE.
    if (!top || top->size() != 2 || !is((*top)[0], 0x06) || (*top)[0].content != SIGNED_DATA_OID ||
        !is((*top)[1], 0xa0))
        return std::nullopt;
    auto wrapped = read_children((*top)[1]);
    if (!wrapped || wrapped->size() != 1 || !is((*wrapped)[0], 0x30))
        return std::nullopt;
    // At least version, digestAlgorithms, encapContentInfo and signerInfos are required;
    // signerInfos is taken as the last child, whatever optional [0] or [1] sets come before it.
    auto parts = read_children((*wrapped)[0]);
    // version, digestAlgorithms, encapContentInfo, [0] certificates, [1] crls, signerInfos
    if (!parts || parts->size() < 4 || !is((*parts)[0], 0x02) || !is((*parts)[1], 0x31) || !is((*parts)[2], 0x30) ||
        !is(parts->back(), 0x31))
        return std::nullopt;
    SignedDataView view;
    auto encap = read_children((*parts)[2]);
    // encapContentInfo is the eContentType OID, optionally followed by eContent: one child means
    // detached, two mean content is carried.
    if (!encap || encap->empty() || encap->size() > 2 || !is((*encap)[0], 0x06))
        return std::nullopt;
    view.content_type = (*encap)[0].content;
    view.has_content = encap->size() == 2;
    auto infos = read_children(parts->back());
    if (!infos)
        return std::nullopt;
    for (const Tlv& si : *infos)
        view.signer_infos.push_back(si.whole);
    return view;
}

std::optional<SignerInfoView> read_signer_info(std::string_view whole) {
    auto t = read_tlv(whole);
    if (!t || !is(*t, 0x30))
        return std::nullopt;
    auto parts = read_children(*t);
    // version, sid, digestAlgorithm, [0] signedAttrs, signatureAlgorithm, signature, [1] unsignedAttrs
    if (!parts || parts->size() < 5 || !is((*parts)[0], 0x02) || !is((*parts)[2], 0x30))
        return std::nullopt;
    SignerInfoView view;
    view.whole = t->whole;
    view.digest_algorithm = (*parts)[2].whole;
    // Index of the first optional part. With signed attributes, signatureAlgorithm and signature
    // sit at 4 and 5 and next ends at 6; without them they sit at 3 and 4 and next ends at 5.
    std::size_t next = 3;
    if (is((*parts)[next], 0xa0))
        view.signed_attributes = (*parts)[next++];
    if (parts->size() < next + 2 || !is((*parts)[next], 0x30) || !is((*parts)[next + 1], 0x04))
        return std::nullopt;
    view.signature_algorithm = (*parts)[next].whole;
    view.signature = (*parts)[next + 1].content;
    next += 2;
    // At most one more part may follow, and it must be [1] unsignedAttrs.
    if (parts->size() > next + 1 || (parts->size() == next + 1 && !is((*parts)[next], 0xa1)))
        return std::nullopt;
    return view;
}

std::string signed_attributes_as_signed(const Tlv& signed_attributes) {
    std::string out(signed_attributes.whole);
    // Only the identifier octet changes, from [0] to the SET OF tag; the length and contents stay
    // exactly as the signer wrote them.
    out[0] = '\x31';
    return out;
}

} // namespace pdfsign::verify::cms
