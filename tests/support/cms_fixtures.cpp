/*
 * Hand-encodes CMS SignedData in DER, signs it with OpenSSL's EVP functions and places it in a
 * minimal signed PDF, so recipes can write shapes the openssl command line cannot. A test calls
 * cms_signer or cms_signer_with_new_key for the certificate, key and chain; prepare_signature_pdf
 * for a PDF with a fixed /ByteRange and zero-filled /Contents; signed_content for the covered
 * bytes; build_cms over those bytes; and with_contents to hex-write the result into the gap.
 * build_cms hashes the content, assembles the signed attributes, sorts them as a DER SET OF, signs
 * them (or the content itself), and wraps SignerInfos, certificates and encapsulated content into
 * a ContentInfo.
 */
#include "cms_fixtures.h"

#include "pdf_fixtures.h"
#include "tsa_fixture.h"

#include "pdfsign/crypto/ossl.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Short-form length under 0x80; otherwise the length's big-endian bytes preceded by 0x80 ORed with
// their count. A 300-byte content gets 82 01 2C; an empty content gets the single length byte 00.
std::string tlv(unsigned char tag, const std::string& content) {
    std::string length;
    if (content.size() < 0x80) {
        length = std::string(1, static_cast<char>(content.size()));
    } else {
        // Shifting right a byte at a time and inserting at the front builds the minimal big-endian
        // length.
        for (std::size_t l = content.size(); l > 0; l >>= 8)
            length.insert(length.begin(), static_cast<char>(l & 0xff));
        length.insert(length.begin(), static_cast<char>(0x80 | length.size()));
    }
    return std::string(1, static_cast<char>(tag)) + length + content;
}

std::string seq(const std::string& content) { return tlv(0x30, content); }
std::string set(const std::string& content) { return tlv(0x31, content); }
std::string octets(const std::string& content) { return tlv(0x04, content); }
// Builds the minimal big-endian bytes; the do-while writes one 00 byte for zero. A set top bit
// gets a leading zero so the INTEGER reads as positive: 128 becomes 02 02 00 80.
std::string integer(long value) {
    std::string bytes;
    do {
        bytes.insert(bytes.begin(), static_cast<char>(value & 0xff));
        value >>= 8;
    } while (value > 0);
    if (static_cast<unsigned char>(bytes[0]) & 0x80)
        bytes.insert(bytes.begin(), '\0');
    return tlv(0x02, bytes);
}

// With a null output pointer i2d allocates the buffer itself; it is handed to OsslBytes before
// being copied into the string. A zero or negative length throws.
template <typename T, typename F> std::string i2d_string(T* object, F i2d) {
    unsigned char* out = nullptr;
    const int len = i2d(object, &out);
    if (len <= 0)
        throw std::runtime_error("cannot encode a fixture's part");
    const pdfsign::OsslBytes owned(out);
    return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(len));
}

std::string cert_der(X509* cert) { return i2d_string(cert, i2d_X509); }

// The 128-byte buffer holds any fixed-length digest and is cut to the returned length. An XOF has
// no fixed length, so SHAKE256 is read for 64 octets and any other XOF for 32.
std::string hash(const std::string& data, const EVP_MD* md) {
    const pdfsign::EvpMdCtxPtr owner(EVP_MD_CTX_new());
    EVP_MD_CTX* ctx = owner.get();
    std::string out(128, '\0');
    unsigned len = 0;
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    if (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) {
        len = EVP_MD_get_type(md) == NID_shake256 ? 64 : 32;
        EVP_DigestFinalXOF(ctx, reinterpret_cast<unsigned char*>(out.data()), len);
    } else {
        EVP_DigestFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()), &len);
    }
    out.resize(len);
    return out;
}

// The last argument 1 forces dotted numeric form rather than a short name, which der_oid needs.
std::string md_oid(const EVP_MD* md) {
    char text[80] = {};
    OBJ_obj2txt(text, sizeof text, OBJ_nid2obj(EVP_MD_get_type(md)), 1);
    return text;
}

// An Attribute is its type OID followed by a SET holding the single value given.
std::string attribute(const std::string& oid, const std::string& value) { return seq(der_oid(oid) + set(value)); }

// IssuerSerial: GeneralNames with one directoryName ([4], wrapping the issuer Name), then the
// serial number.
std::string issuer_serial(X509* cert) {
    const std::string name = i2d_string(X509_get_issuer_name(cert), i2d_X509_NAME);
    const std::string serial = i2d_string(const_cast<ASN1_INTEGER*>(X509_get0_serialNumber(cert)), i2d_ASN1_INTEGER);
    return seq(seq(tlv(0xa4, name)) + serial);
}

// Each v2 entry is an ESSCertIDv2 with the default SHA-256 hashAlgorithm omitted, so only V2Sha512
// writes an algorithm. The variants differ only in which certificates are hashed and which
// issuerSerial follows. V1 returns the SHA-1 signing-certificate attribute at once; None returns
// nothing and build_cms does not call it for None.
std::string ess_attribute(const CmsSigner& s, EssShape shape) {
    X509* signer = s.certificate.get();
    X509* other = s.other.get();
    auto v2 = [](X509* cert, const std::string& extra = "") { return seq(octets(hash(cert_der(cert), EVP_sha256())) + extra); };
    std::string entries;
    switch (shape) {
    case EssShape::V2: entries = v2(signer); break;
    case EssShape::V2IssuerSerial: entries = v2(signer, issuer_serial(signer)); break;
    case EssShape::V2Sha512:
        entries = seq(der_algorithm("2.16.840.1.101.3.4.2.3") + octets(hash(cert_der(signer), EVP_sha512())));
        break;
    case EssShape::V2SignerThenOther: entries = v2(signer) + v2(other, issuer_serial(other)); break;
    case EssShape::V2SignerTwice: entries = v2(signer) + v2(signer, issuer_serial(signer)); break;
    case EssShape::V2OtherThenSigner: entries = v2(other) + v2(signer); break;
    case EssShape::V2WrongIssuerSerial: entries = v2(signer, issuer_serial(other)); break;
    case EssShape::V1:
        return attribute("1.2.840.113549.1.9.16.2.12",
                         seq(seq(seq(octets(hash(cert_der(signer), EVP_sha1())) + issuer_serial(signer)))));
    case EssShape::None: return "";
    }
    // The outer SEQUENCE is SigningCertificateV2, the inner its SEQUENCE OF entries.
    return attribute("1.2.840.113549.1.9.16.2.47", seq(seq(entries)));
}

// X.690 11.6 order.
bool der_less(const std::string& a, const std::string& b) {
    // A missing byte compares as zero, so two encodings equal up to trailing zeros compare as
    // neither less, and std::sort keeps such a pair in either order.
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        if (x != y)
            return x < y;
    }
    return false;
}

// Signs `message` with the recipe's scheme. EdDSA takes no separate digest, so the hash is null
// and the one-shot EVP_DigestSign is used for all schemes. PSS padding, MGF1 hash and salt length
// are set on the key context before signing.
std::string sign(EVP_PKEY* key, const CmsRecipe& r, const std::string& message) {
    const pdfsign::EvpMdCtxPtr owner(EVP_MD_CTX_new());
    EVP_MD_CTX* ctx = owner.get();
    EVP_PKEY_CTX* pctx = nullptr;
    const bool eddsa = r.sign == SignWith::EdDsa;
    bool ok = EVP_DigestSignInit(ctx, &pctx, eddsa ? nullptr : r.signing_hash, nullptr, key) == 1;
    if (ok && r.sign == SignWith::Pss)
        ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) > 0 &&
             EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, r.pss_mgf1) > 0 && EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, r.pss_salt) > 0;
    std::size_t len = 0;
    const auto* m = reinterpret_cast<const unsigned char*>(message.data());
    // The first call only sizes the buffer; the second may return a shorter length, which is why
    // sig is resized.
    ok = ok && EVP_DigestSign(ctx, nullptr, &len, m, message.size()) == 1;
    std::string sig(len, '\0');
    ok = ok && EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len, m, message.size()) == 1;
    if (!ok)
        throw std::runtime_error("a fixture's signature could not be made");
    sig.resize(len);
    // EcdsaPlain turns the DER ECDSA-Sig-Value into fixed-width r then s. A P-256 key gives half =
    // (256+7)/8 = 32 and a 64-byte result; a 521-bit key gives 66 each.
    if (r.sign != SignWith::EcdsaPlain)
        return sig;
    // r‖s, each as long as the group order.
    const auto* p = reinterpret_cast<const unsigned char*>(sig.data());
    const std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> owned(
        d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size())), ECDSA_SIG_free);
    const ECDSA_SIG* ec = owned.get();
    const int half = (EVP_PKEY_get_bits(key) + 7) / 8;
    std::string plain(static_cast<std::size_t>(2 * half), '\0');
    BN_bn2binpad(ECDSA_SIG_get0_r(ec), reinterpret_cast<unsigned char*>(plain.data()), half);
    BN_bn2binpad(ECDSA_SIG_get0_s(ec), reinterpret_cast<unsigned char*>(plain.data()) + half, half);
    return plain;
}

// Throws when the PEM cannot be opened or parsed; the shared_ptr frees with X509_free.
std::shared_ptr<X509> read_cert(const fs::path& pem) {
    const pdfsign::BioPtr bio(BIO_new_file(pem.string().c_str(), "r"));
    X509* cert = bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    if (!cert)
        throw std::runtime_error("cannot read " + pem.string());
    return std::shared_ptr<X509>(cert, X509_free);
}

// Same as read_cert for a private key, freed with EVP_PKEY_free.
std::shared_ptr<EVP_PKEY> read_key(const fs::path& pem) {
    const pdfsign::BioPtr bio(BIO_new_file(pem.string().c_str(), "r"));
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    if (!key)
        throw std::runtime_error("cannot read " + pem.string());
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

} // namespace

// OBJ_txt2obj with 1 accepts only dotted numbers, so a name or malformed OID throws.
std::string der_oid(const std::string& dotted) {
    const std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> obj(OBJ_txt2obj(dotted.c_str(), 1),
                                                                        ASN1_OBJECT_free);
    if (!obj)
        throw std::runtime_error("bad OID " + dotted);
    return i2d_string(obj.get(), i2d_ASN1_OBJECT);
}

// NULL parameters are the two bytes 05 00; absent parameters leave the OID alone in the SEQUENCE.
std::string der_algorithm(const std::string& dotted, bool null_parameters) {
    return seq(der_oid(dotted) + (null_parameters ? std::string("\x05\x00", 2) : std::string()));
}

// RSASSA-PSS-params with explicit [0] hash, [1] MGF1 with its hash and [2] salt, always written.
// The trailer field is written only when it differs from 1, so a recipe can produce a non-default
// trailer.
std::string der_pss_algorithm(const EVP_MD* hash_md, const EVP_MD* mgf1, int salt, int trailer) {
    std::string params = tlv(0xa0, der_algorithm(md_oid(hash_md))) +
                         tlv(0xa1, seq(der_oid("1.2.840.113549.1.1.8") + der_algorithm(md_oid(mgf1)))) +
                         tlv(0xa2, integer(salt));
    if (trailer != 1)
        params += tlv(0xa3, integer(trailer));
    return seq(der_oid("1.2.840.113549.1.1.10") + seq(params));
}

// `other` is chain[0], the intermediate CA, so ESS entries naming someone else use a certificate
// the CMS also carries.
CmsSigner cms_signer(KeyType type) {
    const TestPki& pki = test_pki(type);
    CmsSigner s;
    s.certificate = read_cert(pki.cert_pem);
    s.key = read_key(pki.key_pem);
    s.chain = {read_cert(pki.intermediate_cert), read_cert(pki.root_cert)};
    s.other = s.chain[0];
    s.root = pki.root_cert;
    return s;
}

// Starts from the RSA-2048 signer so the chain, `other` and root stay the RSA PKI's, then swaps in
// the new key and a certificate that PKI issues for it.
CmsSigner cms_signer_with_new_key(const std::string& algorithm, const fs::path& dir) {
    fs::create_directories(dir);
    const fs::path key = dir / (algorithm + ".key.pem");
    run_openssl(dir, "genpkey -algorithm " + algorithm + " -out " + shell_quote(key.string()));
    CertificateRequest request;
    request.common_name = algorithm + " Signer";
    request.key = key;
    CmsSigner s = cms_signer(KeyType::Rsa2048);
    s.certificate = read_cert(issue_certificate(test_pki(KeyType::Rsa2048), dir, request));
    s.key = read_key(key);
    return s;
}

// With embed_sha1 the content becomes the 20-byte SHA-1 of the signed bytes (or of them plus a
// space when wrong_sha1), and the message digest attribute is then taken over that hash.
std::string build_cms(const CmsSigner& s, const CmsRecipe& r, const std::string& signed_bytes) {
    const std::string content =
        r.embed_sha1 ? hash(r.wrong_sha1 ? signed_bytes + " " : signed_bytes, EVP_sha1()) : signed_bytes;
    std::vector<std::string> attrs = {attribute("1.2.840.113549.1.9.3", der_oid("1.2.840.113549.1.7.1")),
                                      attribute("1.2.840.113549.1.9.4", octets(hash(content, r.content_hash)))};
    if (r.ess != EssShape::None)
        attrs.push_back(ess_attribute(s, r.ess));
    // Sorted first so the reversed order is the exact opposite of DER order; the signature is made
    // over whatever order results.
    std::sort(attrs.begin(), attrs.end(), der_less);
    if (r.unsorted_attributes)
        std::reverse(attrs.begin(), attrs.end());
    std::string attr_content;
    for (const auto& a : attrs)
        attr_content += a;
    // Empty recipe value means sha256WithRSAEncryption with NULL parameters.
    const std::string signature_algorithm =
        r.signature_algorithm.empty() ? der_algorithm("1.2.840.113549.1.1.11", true) : r.signature_algorithm;
    X509* cert = s.certificate.get();
    const std::string issuer_and_serial =
        seq(i2d_string(X509_get_issuer_name(cert), i2d_X509_NAME) +
            i2d_string(const_cast<ASN1_INTEGER*>(X509_get0_serialNumber(cert)), i2d_ASN1_INTEGER));
    // SignerInfo version 1 with issuerAndSerialNumber; signed attributes sit under the implicit
    // [0] tag, while the bytes signed use the SET tag.
    auto signer_info = [&](const std::string& signed_message) {
        return seq(integer(1) + issuer_and_serial + der_algorithm(r.digest_algorithm) +
                   (r.no_signed_attributes ? std::string() : tlv(0xa0, attr_content)) + signature_algorithm +
                   octets(sign(s.key.get(), r, signed_message)));
    };
    // Without signed attributes the signature covers the content itself.
    const std::string message = r.no_signed_attributes ? content : set(attr_content);
    const std::string first = signer_info(message);
    std::string infos = first;
    // Extra copies repeat the first SignerInfo's bytes, or call signer_info again when
    // copies_differ.
    for (int i = 1; i < r.copies; ++i)
        infos += r.copies_differ ? signer_info(message) : first;
    // The signer's certificate first, then its chain in order.
    std::string certs = cert_der(cert);
    for (const auto& c : s.chain)
        certs += cert_der(c.get());
    // eContentType id-data; eContent appears when embedding the content or the SHA-1, and is left
    // out for a detached signature.
    const std::string encap =
        seq(der_oid("1.2.840.113549.1.7.1") + (r.embed_content || r.embed_sha1 ? tlv(0xa0, octets(content)) : std::string()));
    const std::string signed_data =
        seq(integer(1) + set(der_algorithm(r.digest_algorithm)) + encap + tlv(0xa0, certs) + set(infos));
    return seq(der_oid("1.2.840.113549.1.7.2") + tlv(0xa0, signed_data));
}

// The /ByteRange placeholder is padded with 40 spaces so the real array fits in the same length.
// Searching for "/Contents <" from the placeholder finds the signature dictionary's hex string,
// not the page's reference.
PreparedPdf prepare_signature_pdf(const std::string& sub_filter, std::size_t room) {
    const std::string text = "BT /F1 24 Tf 72 720 Td (Pay 100 EUR to Alice) Tj ET";
    const std::string placeholder = "/ByteRange [0 0 0 0]" + std::string(40, ' ');
    std::map<int, std::string> objects;
    objects[1] = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>";
    objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 6 0 R"
                 " /Resources << /Font << /F1 7 0 R >> >> /Annots [4 0 R] >>";
    objects[4] = "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /Rect [0 0 0 0] /F 132 /P 3 0 R /V 5 0 R >>";
    objects[5] = "<< /Type /Sig /Filter /Adobe.PPKLite" + (sub_filter.empty() ? std::string() : " /SubFilter /" + sub_filter) +
                 " /M (D:20261201120000Z) " + placeholder + " /Contents <" + std::string(2 * room, '0') + "> >>";
    objects[6] = "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream";
    objects[7] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    PreparedPdf out;
    out.bytes = write_classic(objects, " /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
    const std::size_t at = out.bytes.find(placeholder);
    // The +10 lands on the '<', so the gap starts at it; b skips the 2*room hex digits and both
    // delimiters. With room 16384 the gap is 32770 bytes.
    const std::size_t a = out.bytes.find("/Contents <", at) + 10;
    const std::size_t b = a + 2 * room + 2;
    out.range = {0, a, b, out.bytes.size() - b};
    std::string value = "/ByteRange [0 " + std::to_string(a) + " " + std::to_string(b) + " " +
                        std::to_string(out.range[3]) + "]";
    // Padding to the placeholder's length replaces it in place, so every offset just computed
    // stays valid.
    value.resize(placeholder.size(), ' ');
    out.bytes.replace(at, placeholder.size(), value);
    return out;
}

// The bytes before the gap and after it, joined.
std::string signed_content(const PreparedPdf& pdf) {
    return pdf.bytes.substr(0, pdf.range[1]) + pdf.bytes.substr(pdf.range[2], pdf.range[3]);
}

// room here counts hex digits, the gap minus its two delimiters; a CMS longer than half of it
// throws. A 5000-byte CMS fills 10000 digits and the rest stay '0', written from just after the
// '<'.
std::string with_contents(const PreparedPdf& pdf, const std::string& cms) {
    static const char* HEX = "0123456789ABCDEF";
    const std::size_t room = pdf.range[2] - pdf.range[1] - 2;
    if (cms.size() * 2 > room)
        throw std::runtime_error("the CMS does not fit the reserved /Contents");
    std::string hex;
    for (unsigned char ch : cms) {
        hex += HEX[ch >> 4];
        hex += HEX[ch & 15];
    }
    hex.resize(room, '0');
    std::string out = pdf.bytes;
    out.replace(pdf.range[1] + 1, room, hex);
    return out;
}

} // namespace testsupport
