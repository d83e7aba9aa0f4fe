/*
 * Checks a PDF signature's CMS and its time stamps. OpenSSL parses the structure, the raw layout
 * reader supplies the exact bytes, and the two must agree on a single signer before anything is
 * verified. check_cms hashes the signed ranges (through RangeDigests, which resumes from saved
 * prefix states, when given) and compares them with the messageDigest or the carried SHA-1. It
 * then verifies the signature value, the signed attributes and the signature time stamp through
 * check_token. Outcomes collect in CmsFacts, where fail keeps only the first reason.
 */
#include "pdfsign/verify/cms_integrity.h"

#include "pdfsign/output/files.h"

#include "pdfsign/verify/cms/algorithms.h"
#include "pdfsign/verify/cms/der_attributes.h"
#include "pdfsign/verify/cms/duplicate_signers.h"
#include "pdfsign/verify/cms/signature_value.h"
#include "pdfsign/verify/cms/signed_data.h"
#include "pdfsign/verify/cms/signing_certificate.h"

#include <openssl/asn1.h>
#include <openssl/ocsp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace pdfsign::verify {

namespace {

using TstInfoPtr = std::unique_ptr<TS_TST_INFO, OsslDeleter<TS_TST_INFO, TS_TST_INFO_free>>;

// A ContentInfo of any type other than signed data is dropped as well, so callers get null for
// both unreadable and wrong-type input.
CmsPtr parse_cms(const std::string& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    if (cms && OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
        cms.reset();
    return cms;
}

// CMS_get1_certs gives each certificate an extra reference, which its X509Ptr takes over; only the
// stack itself is freed. With no certificates the vector is empty.
std::vector<X509Ptr> cms_certificates(CMS_ContentInfo* cms) {
    std::vector<X509Ptr> out;
    STACK_OF(X509)* certs = CMS_get1_certs(cms);
    for (int i = 0; certs && i < sk_X509_num(certs); ++i)
        out.emplace_back(sk_X509_value(certs, i)); // takes the reference get1 gave
    sk_X509_free(certs);
    return out;
}

// The signer among `certs`, by the SignerInfo's identifier.
X509Ptr find_signer(CMS_SignerInfo* si, const std::vector<X509Ptr>& certs) {
    // The first certificate that CMS_SignerInfo_cert_cmp matches to the SignerInfo's identifier,
    // through x509_ref; null when none matches.
    for (const auto& c : certs)
        if (CMS_SignerInfo_cert_cmp(si, c.get()) == 0)
            return x509_ref(c.get());
    return nullptr;
}

// With lastpos -3 OpenSSL returns the value only when the attribute occurs once, with a single
// value of `type`; absence, repeats or another type give null.
const ASN1_STRING* signed_attribute(CMS_SignerInfo* si, int nid, int type) {
    return static_cast<const ASN1_STRING*>(CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(nid), -3, type));
}

// Null gives an empty view, which check_signing_certificate reads as an absent attribute.
std::string_view bytes_of(const ASN1_STRING* s) {
    return s ? std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                static_cast<std::size_t>(ASN1_STRING_length(s)))
             : std::string_view();
}

// Adobe's revocation archive (1.2.840.113583.1.1.8): [0] CRLs, [1] OCSP
// responses, each an explicitly tagged SEQUENCE OF. Anything else is skipped.
void read_adobe_revocation(const ASN1_STRING* value, CmsFacts& facts) {
    // The value is the attribute's full encoding, so its outer SEQUENCE header is read first and
    // `end` is then narrowed to that SEQUENCE's contents; ASN1_get_object sets 0x80 in its result
    // for a malformed header.
    const unsigned char* p = ASN1_STRING_get0_data(value);
    const unsigned char* end = p + ASN1_STRING_length(value);
    long len = 0;
    int tag = 0, cls = 0;
    if (ASN1_get_object(&p, &len, &tag, &cls, end - p) & 0x80 || tag != V_ASN1_SEQUENCE)
        return;
    end = p + len;
    while (p < end) {
        // Each item must be context-specific; any other class stops the whole walk and keeps what
        // was read so far.
        if (ASN1_get_object(&p, &len, &tag, &cls, end - p) & 0x80 || cls != V_ASN1_CONTEXT_SPECIFIC)
            return;
        const unsigned char* item_end = p + len;
        long inner = 0;
        int itag = 0, icls = 0;
        const unsigned char* q = p;
        // Items whose contents are no SEQUENCE are skipped. Inside one, each element's start is
        // kept and q moves past its contents, so start..q is the element's complete encoding.
        if (!(ASN1_get_object(&q, &inner, &itag, &icls, item_end - q) & 0x80) && itag == V_ASN1_SEQUENCE) {
            const unsigned char* list_end = q + inner;
            while (q < list_end) {
                const unsigned char* start = q;
                long elen = 0;
                int etag = 0, ecls = 0;
                if (ASN1_get_object(&q, &elen, &etag, &ecls, list_end - q) & 0x80)
                    break;
                q += elen;
                // [0] elements are parsed as CRLs, and dropped when OpenSSL rejects one; [1]
                // elements are kept as raw OCSP response bytes; other tags give nothing.
                if (tag == 0) {
                    const unsigned char* c = start;
                    if (X509_CRL* crl = d2i_X509_CRL(nullptr, &c, q - start))
                        facts.crls.emplace_back(crl);
                } else if (tag == 1) {
                    facts.ocsp_responses.emplace_back(start, q);
                }
            }
        }
        // Jumping to item_end instead of q also skips whatever followed a broken element inside
        // the item.
        p = item_end;
    }
}

// Only RSA keys under 2048 bits count; a key of any other type is never weak here.
bool weak_key(X509* cert) {
    EVP_PKEY* key = X509_get0_pubkey(cert);
    return key && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA && EVP_PKEY_get_bits(key) < 2048;
}

// The first failure wins: later calls leave reason and problem as they are, so the message names
// the earliest check that failed.
void fail(CmsFacts& f, Reason reason, const std::string& problem) {
    if (f.reason == Reason::Ok) {
        f.reason = reason;
        f.problem = problem;
    }
}

// Verifies a CMS over content it carries (or none), signer certificate not
// judged; what it carried comes out in `out`.
bool verify_embedded(CMS_ContentInfo* cms, BIO* out) {
    // The empty store together with CMS_NO_SIGNER_CERT_VERIFY checks only the signature, with the
    // certificate found in the CMS; CMS_BINARY writes the content to `out` unchanged.
    X509StorePtr store(X509_STORE_new());
    return CMS_verify(cms, nullptr, store.get(), nullptr, out, CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) == 1;
}

void feed(EVP_MD_CTX* ctx, const InputFile& file, std::uint64_t from, std::uint64_t length) {
    // Reads in chunks of at most 1 MiB, or less when less is wanted. Example: 3,000,000 bytes go
    // as 1,048,576, 1,048,576 and 902,848. A length of 0 reads nothing.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{1} << 20, length)));
    while (length > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length));
        const std::size_t got = file.read_at(from, buffer.data(), want);
        // read_at returning 0 before `length` is used up means the range runs past the end of the
        // file.
        if (got == 0)
            throw Error(ErrorKind::Damaged, "the file ends inside a signed range");
        EVP_DigestUpdate(ctx, buffer.data(), got);
        from += got;
        length -= got;
    }
}

// SHAKE256 gives as many octets as asked: the 64 RFC 8419 uses.
std::vector<unsigned char> finish(EVP_MD_CTX* ctx) {
    // The buffer is the larger of EVP_MAX_MD_SIZE and hash_output_length, so it fits both
    // fixed-size digests and extendable-output ones.
    const EVP_MD* md = EVP_MD_CTX_get0_md(ctx);
    std::vector<unsigned char> digest(std::max<std::size_t>(EVP_MAX_MD_SIZE, cms::hash_output_length(md)));
    unsigned len = 0;
    // An XOF has no length of its own, so EVP_DigestFinalXOF is asked for hash_output_length
    // octets.
    if (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) {
        len = static_cast<unsigned>(cms::hash_output_length(md));
        if (EVP_DigestFinalXOF(ctx, digest.data(), len) != 1)
            throw_openssl_error("cannot finish a digest");
    } else if (EVP_DigestFinal_ex(ctx, digest.data(), &len) != 1) {
        throw_openssl_error("cannot finish a digest");
    }
    digest.resize(len);
    return digest;
}

// Used for the SHA-1 value that an adbe.pkcs7.sha1 signature carries, hashed again with the
// signer's digest.
std::vector<unsigned char> hash_bytes(const std::string& data, const EVP_MD* md) {
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 || EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1)
        throw_openssl_error("cannot start a digest");
    return finish(ctx.get());
}

} // namespace

// Hashes the two ranges of a ByteRange in order, each given as an offset and a length: [0],[1]
// first, then [2],[3].
std::vector<unsigned char> digest_ranges(const InputFile& file, const ByteRange& range, const EVP_MD* md) {
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        throw_openssl_error("cannot start a digest");
    feed(ctx.get(), file, range[0], range[1]);
    feed(ctx.get(), file, range[2], range[3]);
    return finish(ctx.get());
}

// Keeps hash states keyed by (digest type, length of the first range) for ranges that start at 0.
// A later signature whose first range covers a longer prefix of the file then resumes from a saved
// state instead of hashing from the start.
std::vector<unsigned char> RangeDigests::digest(const ByteRange& range, const EVP_MD* md) {
    const int type = EVP_MD_get_type(md);
    // A range that does not start at 0, or a digest without a type, cannot share prefixes and is
    // hashed in full.
    if (range[0] != 0 || type == NID_undef)
        return digest_ranges(file_, range, md);
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx)
        throw_openssl_error("cannot start a digest");
    // From the longest start already hashed that this range begins with.
    std::uint64_t done = 0;
    // upper_bound and then prev give the largest saved length up to range[1] for this type.
    // Example: with (type, 1000) saved, range [0, 1500, 2000, 500] copies that state and feeds
    // bytes 1000..1500; an exact match feeds nothing.
    auto known = prefixes_.upper_bound({type, range[1]});
    if (known != prefixes_.begin() && std::prev(known)->first.first == type) {
        --known;
        if (EVP_MD_CTX_copy_ex(ctx.get(), known->second.get()) != 1)
            throw_openssl_error("cannot copy a digest");
        done = known->first.second;
    } else if (EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
        throw_openssl_error("cannot start a digest");
    }
    feed(ctx.get(), file_, done, range[1] - done);
    // The state is saved before the second range is fed, so it holds only the prefix and stays
    // reusable; an entry already saved for this length is left as it is.
    if (!prefixes_.count({type, range[1]})) {
        EvpMdCtxPtr keep(EVP_MD_CTX_new());
        if (!keep || EVP_MD_CTX_copy_ex(keep.get(), ctx.get()) != 1)
            throw_openssl_error("cannot copy a digest");
        prefixes_.emplace(std::make_pair(type, range[1]), std::move(keep));
    }
    feed(ctx.get(), file_, range[2], range[3]);
    return finish(ctx.get());
}

// Reads an RFC 3161 token and verifies its signature with the authority certificate the token
// carries. It then compares the message imprint with the hash of `imprinted` when that is given,
// otherwise with the hash of the file's ranges. Problems are reported, never thrown, and later
// checks fill problem only while it is still empty.
TokenFacts check_token(const std::string& der, const std::string* imprinted, const InputFile* file,
                       const ByteRange* range, RangeDigests* digests) {
    TokenFacts t;
    openssl_clear_errors();
    CmsPtr cms = parse_cms(der);
    if (!cms || OBJ_obj2nid(CMS_get0_eContentType(cms.get())) != NID_id_smime_ct_TSTInfo) {
        t.problem = "the time stamp is no RFC 3161 token";
        openssl_clear_errors();
        return t;
    }
    t.certificates = cms_certificates(cms.get());
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
    // Zero signers, or several, end the check before anything is verified.
    if (sk_CMS_SignerInfo_num(infos) != 1) {
        t.problem = "the time stamp has not exactly one signer";
        return t;
    }
    t.authority = find_signer(sk_CMS_SignerInfo_value(infos, 0), t.certificates);
    BioPtr content(BIO_new(BIO_s_mem()));
    // CMS_verify writes the TSTInfo into `content` only when it succeeds, so the TSTInfo is parsed
    // only after a good signature.
    t.signature_ok = t.authority && verify_embedded(cms.get(), content.get());
    if (!t.authority)
        t.problem = "the time stamp does not carry its authority's certificate";
    else if (!t.signature_ok)
        t.problem = "the time stamp's signature does not verify: " + openssl_error_text("mismatch");
    TstInfoPtr info(t.signature_ok ? d2i_TS_TST_INFO_bio(content.get(), nullptr) : nullptr);
    if (!info) {
        if (t.problem.empty())
            t.problem = "the time stamp holds no readable time-stamp information";
        openssl_clear_errors();
        return t;
    }
    t.readable = true;
    // A time OpenSSL cannot convert leaves gen_time as it was.
    if (auto time = asn1_time_to_time_t(TS_TST_INFO_get_time(info.get())))
        t.gen_time = *time;
    // An authority's certificate must be for time stamping (critical EKU).
    if (!(X509_get_extension_flags(t.authority.get()) & EXFLAG_XKUSAGE) ||
        !(X509_get_extended_key_usage(t.authority.get()) & XKU_TIMESTAMP)) {
        // The token stays readable, but its signature stops counting when the certificate lacks
        // the extended key usage extension or its time-stamping purpose.
        t.signature_ok = false;
        t.problem = "the time stamp's certificate is not one for time stamping";
    }
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
    // When OpenSSL cannot name the imprint's hash, the check ends without computing imprint_ok.
    const EVP_MD* md = EVP_get_digestbyobj(TS_MSG_IMPRINT_get_algo(imprint)->algorithm);
    if (!md) {
        if (t.problem.empty())
            t.problem = "the time stamp's hash algorithm is not supported";
        return t;
    }
    std::vector<unsigned char> digest;
    // A signature time stamp imprints the signature value; otherwise the imprint covers the file's
    // ranges, through the prefix cache when it is given.
    if (imprinted) {
        digest.resize(EVP_MAX_MD_SIZE);
        unsigned len = 0;
        EVP_Digest(imprinted->data(), imprinted->size(), digest.data(), &len, md, nullptr);
        digest.resize(len);
    } else if (file && range) {
        digest = digests ? digests->digest(*range, md) : digest_ranges(*file, *range, md);
    }
    const ASN1_OCTET_STRING* stated = TS_MSG_IMPRINT_get_msg(imprint);
    // Both the length and the bytes must agree.
    t.imprint_ok = static_cast<int>(digest.size()) == ASN1_STRING_length(stated) &&
                   std::memcmp(digest.data(), ASN1_STRING_get0_data(stated), digest.size()) == 0;
    if (!t.imprint_ok && t.problem.empty())
        t.problem = imprinted ? "the time stamp covers another signature" : "the time stamp does not cover the signed bytes";
    openssl_clear_errors();
    return t;
}

// Runs every check in a fixed order: structure, signer, algorithms, digest, signature, DER form,
// attributes, then the time stamp. It records each outcome but only the first failure's reason,
// and returns early only when the structure, the signer certificate or the algorithms fail.
CmsFacts check_cms(const InputFile& file, const ByteRange& range, const std::string& der,
                   const std::string& sub_filter, RangeDigests* digests) {
    CmsFacts f;
    openssl_clear_errors();
    CmsPtr cms = parse_cms(der);
    // Both parses must succeed: OpenSSL's gives decoded certificates and attributes, the layout
    // gives the exact bytes that signatures and duplicates are judged on.
    const auto layout = cms::read_signed_data(der);
    if (!cms || !layout) {
        fail(f, Reason::CmsUnreadable, "/Contents holds no CMS signed data: " + openssl_error_text("unreadable"));
        return f;
    }
    f.certificates = cms_certificates(cms.get());
    // CMS_get1_crls hands over one reference per CRL, taken by its stored entry; only the stack is
    // freed.
    if (STACK_OF(X509_CRL)* crls = CMS_get1_crls(cms.get())) {
        for (int i = 0; i < sk_X509_CRL_num(crls); ++i)
            f.crls.emplace_back(sk_X509_CRL_value(crls, i));
        sk_X509_CRL_free(crls);
    }
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
    const auto signers = cms::distinct_signer_infos(layout->signer_infos);
    // Only a single distinct SignerInfo is split. The check below also requires OpenSSL to count
    // as many SignerInfos as the layout, so OpenSSL's first one has the same bytes as distinct[0].
    const auto view = signers.distinct.size() == 1 ? cms::read_signer_info(signers.distinct[0]) : std::nullopt;
    if (signers.distinct.size() != 1 || sk_CMS_SignerInfo_num(infos) != static_cast<int>(layout->signer_infos.size()) ||
        !view) {
        fail(f, Reason::CmsUnreadable, view || signers.distinct.size() != 1
                                           ? "the CMS has " + std::to_string(signers.distinct.size()) + " signers, not one"
                                           : std::string("the CMS signer information is malformed"));
        return f;
    }
    // Byte-identical copies are recorded as a note and do not fail the signature.
    if (signers.duplicates)
        f.notes.emplace_back(Reason::NotPadesBaseline,
                             "the CMS holds its one SignerInfo " + std::to_string(layout->signer_infos.size()) +
                                 " times, byte for byte the same: counted once (not PAdES baseline)");
    f.readable = true;
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, 0);
    f.signer = find_signer(si, f.certificates);
    EVP_PKEY* key = f.signer ? X509_get0_pubkey(f.signer.get()) : nullptr;
    // Algorithms are judged from the encoded AlgorithmIdentifiers and the signer's key, which is
    // null when no signer was found. Their names are recorded before the early returns below, so
    // they are reported even then.
    const cms::Algorithms alg = cms::check_algorithms(view->digest_algorithm, view->signature_algorithm, key);
    f.digest_algorithm = alg.digest_name;
    f.signature_algorithm = alg.signature_name;
    if (!f.signer) {
        fail(f, Reason::SignerCertificateMissing, "the CMS does not carry the certificate of its signer");
        return f;
    }
    if (alg.reason != Reason::Ok) {
        fail(f, alg.reason, alg.problem);
        return f;
    }
    const int md_type = EVP_MD_get_type(alg.md);
    // Weak when the digest is SHA-1 or MD5, the sub-filter is adbe.pkcs7.sha1, or the signer's key
    // is RSA under 2048 bits.
    f.weak = md_type == NID_sha1 || md_type == NID_md5 || sub_filter == "adbe.pkcs7.sha1" || weak_key(f.signer.get());
    const bool eddsa = alg.scheme == cms::Scheme::Ed25519 || alg.scheme == cms::Scheme::Ed448;

    // What the signature is over: for adbe.pkcs7.sha1 the SHA-1 of the
    // ranges, carried inside; otherwise the ranges themselves.
    std::optional<std::string> carried;
    // adbe.pkcs7.sha1 signs a SHA-1 of the ranges carried as eContent, which must equal the
    // ranges' own SHA-1; missing eContent fails the same way. Every other sub-filter must be
    // detached.
    if (sub_filter == "adbe.pkcs7.sha1") {
        ASN1_OCTET_STRING** inside = CMS_get0_content(cms.get());
        if (inside && *inside)
            carried = std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(*inside)),
                                  static_cast<std::size_t>(ASN1_STRING_length(*inside)));
        const auto sha1 = digests ? digests->digest(range, EVP_sha1()) : digest_ranges(file, range, EVP_sha1());
        if (!carried || carried->size() != sha1.size() || std::memcmp(carried->data(), sha1.data(), sha1.size()) != 0)
            fail(f, Reason::DigestMismatch, "the signed bytes do not match the signed SHA-1 hash");
    } else if (layout->has_content) {
        fail(f, Reason::CmsUnreadable, "a detached signature that carries content");
    }
    // False only when a carried SHA-1 was present and mismatched. By this point only that
    // comparison, or the detached check, can have failed, and the detached check runs only when
    // nothing is carried.
    const bool carried_ok = f.reason == Reason::Ok || !carried;
    const std::string_view value = view->signature;
    if (view->signed_attributes) {
        // The messageDigest covers the carried SHA-1 bytes, hashed again with alg.md, when there
        // are any; otherwise it covers the ranges.
        const auto digest = carried ? hash_bytes(*carried, alg.md)
                                    : (digests ? digests->digest(range, alg.md) : digest_ranges(file, range, alg.md));
        const ASN1_STRING* stated = signed_attribute(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING);
        // A mismatched carried SHA-1 also fails this check, through carried_ok.
        f.digest_ok = carried_ok && stated && ASN1_STRING_length(stated) == static_cast<int>(digest.size()) &&
                      std::memcmp(ASN1_STRING_get0_data(stated), digest.data(), digest.size()) == 0;
        if (!f.digest_ok)
            fail(f, Reason::DigestMismatch, stated ? "the signed bytes do not hash to the signed message digest"
                                                   : "the signature has no single message-digest attribute");
        // Over the attributes as written; a verifier that re-encodes them
        // in DER checks it over that instead.
        const auto der_check = cms::check_der_attributes(*view->signed_attributes);
        // Accepted over either the attributes as written or their DER re-encoding, so a non-DER
        // set can still verify; its non-DER form is then failed separately below.
        f.signature_ok = cms::verify_signature_value(alg, key, cms::signed_attributes_as_signed(*view->signed_attributes), value) ||
                         (der_check.reencoded && cms::verify_signature_value(alg, key, *der_check.reencoded, value));
        if (!f.signature_ok)
            fail(f, Reason::SignatureInvalid, "the signature over the signed attributes does not verify");
        // Because fail keeps the first reason, this reason shows only when nothing earlier failed;
        // the text says whether the signature itself verified.
        if (!der_check.der)
            fail(f, Reason::SignedAttributesNotDer,
                 f.signature_ok ? "the signed attributes are not DER-encoded (RFC 5652 §5.3), and that alone fails this "
                                  "signature: it verifies over them as written, so OpenSSL and pdfsig accept it, while "
                                  "BouncyCastle and the EU DSS refuse it"
                                : "the signed attributes are not DER-encoded (RFC 5652 §5.3)");
        // content-type must name the content, id-data (a signature for a PDF
        // carries none other), and the ESS attribute the signer.
        const auto* ct = static_cast<const ASN1_OBJECT*>(
            CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_pkcs9_contentType), -3, V_ASN1_OBJECT));
        // content-type and ESS both feed attributes_ok, but when both are wrong the content-type
        // failure is the one reported.
        f.has_content_type = ct != nullptr;
        const ASN1_STRING* v2 = signed_attribute(si, NID_id_smime_aa_signingCertificateV2, V_ASN1_SEQUENCE);
        const ASN1_STRING* v1 = signed_attribute(si, NID_id_smime_aa_signingCertificate, V_ASN1_SEQUENCE);
        f.has_signing_certificate_v2 = v2 != nullptr;
        // Both signing-certificate attributes are passed to the check; an absent one becomes an
        // empty view.
        const auto ess = cms::check_signing_certificate(bytes_of(v1), bytes_of(v2), f.signer.get());
        f.attributes_ok = ct && OBJ_obj2nid(ct) == NID_pkcs7_data && ess.reason == Reason::Ok;
        if (!ct || OBJ_obj2nid(ct) != NID_pkcs7_data)
            fail(f, Reason::SignedAttributesInvalid, ct ? "the content-type attribute is not id-data"
                                                        : "the signature has no content-type attribute");
        else if (ess.reason != Reason::Ok)
            fail(f, ess.reason, ess.problem);
        // signingTime may be a UTCTime or a GeneralizedTime; a repeated attribute, or a value of
        // another type, gives no time.
        const ASN1_TIME* t = static_cast<const ASN1_TIME*>(
            CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_pkcs9_signingTime), -3, V_ASN1_UTCTIME));
        if (!t)
            t = static_cast<const ASN1_TIME*>(
                CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_pkcs9_signingTime), -3, V_ASN1_GENERALIZEDTIME));
        if (t)
            f.signing_time = asn1_time_to_time_t(t);
        // The OID object is built once and then kept for the life of the process.
        static const ASN1_OBJECT* adobe_revocation = OBJ_txt2obj("1.2.840.113583.1.1.8", 1);
        if (const auto* rev = static_cast<const ASN1_STRING*>(
                CMS_signed_get0_data_by_OBJ(si, adobe_revocation, -3, V_ASN1_SEQUENCE)))
            read_adobe_revocation(rev, f);
    } else {
        // No attributes (old writers): the signature is over the content
        // itself, hashed once here; EdDSA signs the bytes whole, which are
        // read only up to a bound.
        f.attributes_ok = true;
        // A carried SHA-1 is what was signed, so it is verified directly as the message.
        if (carried) {
            f.signature_ok = cms::verify_signature_value(alg, key, *carried, value);
        } else if (eddsa) {
            // EdDSA needs the whole message in memory, so ranges that together exceed 256 MiB
            // (268,435,456 bytes) are not read and signature_ok is not set true here.
            if (range[1] + range[3] <= (std::uint64_t{256} << 20))
                f.signature_ok = cms::verify_signature_value(
                    alg, key, file.read_string(range[0], static_cast<std::size_t>(range[1])) +
                                  file.read_string(range[2], static_cast<std::size_t>(range[3])), value);
        } else {
            // Other schemes verify over a single hash of the ranges, without holding the ranges in
            // memory.
            const auto digest = digests ? digests->digest(range, alg.md) : digest_ranges(file, range, alg.md);
            f.signature_ok = cms::verify_signature_over_digest(alg, key, digest, value);
        }
        // Without a messageDigest attribute, the ranges are tied to the signature only by the
        // carried SHA-1 check or by the signature itself.
        f.digest_ok = carried ? carried_ok : f.signature_ok;
        if (!f.signature_ok)
            fail(f, Reason::SignatureInvalid, "the signature does not verify over the signed bytes");
    }
    // The signature time stamp: over this SignerInfo's signature value.
    if (const auto* token = static_cast<const ASN1_STRING*>(CMS_unsigned_get0_data_by_OBJ(
            si, OBJ_nid2obj(NID_id_smime_aa_timeStampToken), -3, V_ASN1_SEQUENCE))) {
        // The token attribute must occur once with one SEQUENCE value, whose full encoding is the
        // token's ContentInfo.
        const std::string token_der(reinterpret_cast<const char*>(ASN1_STRING_get0_data(token)),
                                    static_cast<std::size_t>(ASN1_STRING_length(token)));
        const std::string signature(value);
        // No file or range is passed, so the imprint is compared with the hash of the signature
        // value and the prefix cache is not used.
        f.timestamp = check_token(token_der, &signature, nullptr, nullptr);
    }
    openssl_clear_errors();
    return f;
}

} // namespace pdfsign::verify
