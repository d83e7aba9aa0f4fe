#include "pdfsign/verify/cms_integrity.h"

#include "pdfsign/output/files.h"

#include <openssl/asn1.h>
#include <openssl/ess.h>
#include <openssl/ocsp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace pdfsign::verify {

namespace {

using TstInfoPtr = std::unique_ptr<TS_TST_INFO, OsslDeleter<TS_TST_INFO, TS_TST_INFO_free>>;
using EssV1Ptr = std::unique_ptr<ESS_SIGNING_CERT, OsslDeleter<ESS_SIGNING_CERT, ESS_SIGNING_CERT_free>>;
using EssV2Ptr = std::unique_ptr<ESS_SIGNING_CERT_V2, OsslDeleter<ESS_SIGNING_CERT_V2, ESS_SIGNING_CERT_V2_free>>;

void free_x509_stack_shallow(STACK_OF(X509) * s) { sk_X509_free(s); }
using X509ViewPtr = std::unique_ptr<STACK_OF(X509), OsslDeleter<STACK_OF(X509), free_x509_stack_shallow>>;

CmsPtr parse_cms(const std::string& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    if (cms && OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
        cms.reset();
    return cms;
}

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
    for (const auto& c : certs)
        if (CMS_SignerInfo_cert_cmp(si, c.get()) == 0)
            return x509_ref(c.get());
    return nullptr;
}

std::string md_name(const EVP_MD* md) {
    switch (EVP_MD_get_type(md)) {
    case NID_sha1: return "SHA-1";
    case NID_sha224: return "SHA-224";
    case NID_sha256: return "SHA-256";
    case NID_sha384: return "SHA-384";
    case NID_sha512: return "SHA-512";
    default: return OBJ_nid2sn(EVP_MD_get_type(md));
    }
}

const ASN1_STRING* signed_attribute(CMS_SignerInfo* si, int nid, int type) {
    return static_cast<const ASN1_STRING*>(CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(nid), -3, type));
}

// Adobe's revocation archive (1.2.840.113583.1.1.8): [0] CRLs, [1] OCSP
// responses, each an explicitly tagged SEQUENCE OF. Anything else is skipped.
void read_adobe_revocation(const ASN1_STRING* value, CmsFacts& facts) {
    const unsigned char* p = ASN1_STRING_get0_data(value);
    const unsigned char* end = p + ASN1_STRING_length(value);
    long len = 0;
    int tag = 0, cls = 0;
    if (ASN1_get_object(&p, &len, &tag, &cls, end - p) & 0x80 || tag != V_ASN1_SEQUENCE)
        return;
    end = p + len;
    while (p < end) {
        const unsigned char* item = p;
        if (ASN1_get_object(&p, &len, &tag, &cls, end - p) & 0x80 || cls != V_ASN1_CONTEXT_SPECIFIC)
            return;
        const unsigned char* item_end = p + len;
        long inner = 0;
        int itag = 0, icls = 0;
        const unsigned char* q = p;
        if (!(ASN1_get_object(&q, &inner, &itag, &icls, item_end - q) & 0x80) && itag == V_ASN1_SEQUENCE) {
            const unsigned char* list_end = q + inner;
            while (q < list_end) {
                const unsigned char* start = q;
                long elen = 0;
                int etag = 0, ecls = 0;
                if (ASN1_get_object(&q, &elen, &etag, &ecls, list_end - q) & 0x80)
                    break;
                q += elen;
                if (tag == 0) {
                    const unsigned char* c = start;
                    if (X509_CRL* crl = d2i_X509_CRL(nullptr, &c, q - start))
                        facts.crls.emplace_back(crl);
                } else if (tag == 1) {
                    facts.ocsp_responses.emplace_back(start, q);
                }
            }
        }
        (void)item;
        p = item_end;
    }
}

bool weak_key(X509* cert) {
    EVP_PKEY* key = X509_get0_pubkey(cert);
    return key && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA && EVP_PKEY_get_bits(key) < 2048;
}

std::string key_algorithm(X509* cert) {
    EVP_PKEY* key = cert ? X509_get0_pubkey(cert) : nullptr;
    if (!key)
        return "unknown";
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA: return "RSA " + std::to_string(EVP_PKEY_get_bits(key));
    case EVP_PKEY_RSA_PSS: return "RSA-PSS " + std::to_string(EVP_PKEY_get_bits(key));
    case EVP_PKEY_EC: return "ECDSA " + std::to_string(EVP_PKEY_get_bits(key));
    case EVP_PKEY_ED25519: return "Ed25519";
    default: return OBJ_nid2sn(EVP_PKEY_get_base_id(key));
    }
}

void fail(CmsFacts& f, Reason reason, const std::string& problem) {
    if (f.reason == Reason::Ok) {
        f.reason = reason;
        f.problem = problem;
    }
}

// Verifies a CMS over content it carries (or none), signer certificate not
// judged; what it carried comes out in `out`.
bool verify_embedded(CMS_ContentInfo* cms, BIO* out) {
    X509StorePtr store(X509_STORE_new());
    return CMS_verify(cms, nullptr, store.get(), nullptr, out, CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) == 1;
}

} // namespace

namespace {

void feed(EVP_MD_CTX* ctx, const InputFile& file, std::uint64_t from, std::uint64_t length) {
    std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{1} << 20, length)));
    while (length > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length));
        const std::size_t got = file.read_at(from, buffer.data(), want);
        if (got == 0)
            throw Error(ErrorKind::Damaged, "the file ends inside a signed range");
        EVP_DigestUpdate(ctx, buffer.data(), got);
        from += got;
        length -= got;
    }
}

std::vector<unsigned char> finish(EVP_MD_CTX* ctx) {
    std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
    unsigned len = 0;
    if (EVP_DigestFinal_ex(ctx, digest.data(), &len) != 1)
        throw_openssl_error("cannot finish a digest");
    digest.resize(len);
    return digest;
}

} // namespace

std::vector<unsigned char> digest_ranges(const InputFile& file, const ByteRange& range, const EVP_MD* md) {
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        throw_openssl_error("cannot start a digest");
    feed(ctx.get(), file, range[0], range[1]);
    feed(ctx.get(), file, range[2], range[3]);
    return finish(ctx.get());
}

std::vector<unsigned char> RangeDigests::digest(const ByteRange& range, const EVP_MD* md) {
    const int type = EVP_MD_get_type(md);
    if (range[0] != 0 || type == NID_undef)
        return digest_ranges(file_, range, md);
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx)
        throw_openssl_error("cannot start a digest");
    // From the longest start already hashed that this range begins with.
    std::uint64_t done = 0;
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
    if (!prefixes_.count({type, range[1]})) {
        EvpMdCtxPtr keep(EVP_MD_CTX_new());
        if (!keep || EVP_MD_CTX_copy_ex(keep.get(), ctx.get()) != 1)
            throw_openssl_error("cannot copy a digest");
        prefixes_.emplace(std::make_pair(type, range[1]), std::move(keep));
    }
    feed(ctx.get(), file_, range[2], range[3]);
    return finish(ctx.get());
}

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
    if (sk_CMS_SignerInfo_num(infos) != 1) {
        t.problem = "the time stamp has not exactly one signer";
        return t;
    }
    t.authority = find_signer(sk_CMS_SignerInfo_value(infos, 0), t.certificates);
    BioPtr content(BIO_new(BIO_s_mem()));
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
    if (auto time = asn1_time_to_time_t(TS_TST_INFO_get_time(info.get())))
        t.gen_time = *time;
    // An authority's certificate must be for time stamping (critical EKU).
    if (!(X509_get_extension_flags(t.authority.get()) & EXFLAG_XKUSAGE) ||
        !(X509_get_extended_key_usage(t.authority.get()) & XKU_TIMESTAMP)) {
        t.signature_ok = false;
        t.problem = "the time stamp's certificate is not one for time stamping";
    }
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
    const EVP_MD* md = EVP_get_digestbyobj(TS_MSG_IMPRINT_get_algo(imprint)->algorithm);
    if (!md) {
        if (t.problem.empty())
            t.problem = "the time stamp's hash algorithm is not supported";
        return t;
    }
    std::vector<unsigned char> digest;
    if (imprinted) {
        digest.resize(EVP_MAX_MD_SIZE);
        unsigned len = 0;
        EVP_Digest(imprinted->data(), imprinted->size(), digest.data(), &len, md, nullptr);
        digest.resize(len);
    } else if (file && range) {
        digest = digests ? digests->digest(*range, md) : digest_ranges(*file, *range, md);
    }
    const ASN1_OCTET_STRING* stated = TS_MSG_IMPRINT_get_msg(imprint);
    t.imprint_ok = static_cast<int>(digest.size()) == ASN1_STRING_length(stated) &&
                   std::memcmp(digest.data(), ASN1_STRING_get0_data(stated), digest.size()) == 0;
    if (!t.imprint_ok && t.problem.empty())
        t.problem = imprinted ? "the time stamp covers another signature" : "the time stamp does not cover the signed bytes";
    openssl_clear_errors();
    return t;
}

CmsFacts check_cms(const InputFile& file, const ByteRange& range, const std::string& der,
                   const std::string& sub_filter, RangeDigests* digests) {
    CmsFacts f;
    openssl_clear_errors();
    CmsPtr cms = parse_cms(der);
    if (!cms) {
        fail(f, Reason::CmsUnreadable, "/Contents holds no CMS signed data: " + openssl_error_text("unreadable"));
        return f;
    }
    f.certificates = cms_certificates(cms.get());
    if (STACK_OF(X509_CRL)* crls = CMS_get1_crls(cms.get())) {
        for (int i = 0; i < sk_X509_CRL_num(crls); ++i)
            f.crls.emplace_back(sk_X509_CRL_value(crls, i));
        sk_X509_CRL_free(crls);
    }
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
    if (sk_CMS_SignerInfo_num(infos) != 1) {
        fail(f, Reason::CmsUnreadable, "the CMS has " + std::to_string(sk_CMS_SignerInfo_num(infos)) + " signers, not one");
        return f;
    }
    f.readable = true;
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, 0);
    f.signer = find_signer(si, f.certificates);
    X509_ALGOR* dig_alg = nullptr;
    X509_ALGOR* sig_alg = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &dig_alg, &sig_alg);
    const EVP_MD* md = dig_alg ? EVP_get_digestbyobj(dig_alg->algorithm) : nullptr;
    f.digest_algorithm = md ? md_name(md) : "unknown";
    f.signature_algorithm = key_algorithm(f.signer.get());
    if (!f.signer) {
        fail(f, Reason::SignerCertificateMissing, "the CMS does not carry the certificate of its signer");
        return f;
    }
    if (!md) {
        fail(f, Reason::CmsUnreadable, "the signature's hash algorithm is not supported");
        return f;
    }
    f.weak = EVP_MD_get_type(md) == NID_sha1 || sub_filter == "adbe.pkcs7.sha1" || weak_key(f.signer.get());
    const bool has_signed_attributes = CMS_signed_get_attr_count(si) > 0;

    if (sub_filter == "adbe.pkcs7.sha1") {
        // The signed content is the SHA-1 of the ranges, carried inside.
        BioPtr inside(BIO_new(BIO_s_mem()));
        f.signature_ok = verify_embedded(cms.get(), inside.get());
        if (!f.signature_ok)
            fail(f, Reason::SignatureInvalid, "the signature does not verify: " + openssl_error_text("mismatch"));
        char* data = nullptr;
        const long n = BIO_get_mem_data(inside.get(), &data);
        const auto sha1 = digests ? digests->digest(range, EVP_sha1()) : digest_ranges(file, range, EVP_sha1());
        f.digest_ok = n == static_cast<long>(sha1.size()) && std::memcmp(data, sha1.data(), sha1.size()) == 0;
        if (!f.digest_ok)
            fail(f, Reason::DigestMismatch, "the signed bytes do not match the signed SHA-1 hash");
        f.attributes_ok = true;
    } else {
        if (CMS_get0_content(cms.get()) && *CMS_get0_content(cms.get()))
            fail(f, Reason::CmsUnreadable, "a detached signature that carries content");
        const auto digest = digests ? digests->digest(range, md) : digest_ranges(file, range, md);
        if (has_signed_attributes) {
            const ASN1_STRING* stated = signed_attribute(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING);
            f.digest_ok = stated && ASN1_STRING_length(stated) == static_cast<int>(digest.size()) &&
                          std::memcmp(ASN1_STRING_get0_data(stated), digest.data(), digest.size()) == 0;
            if (!f.digest_ok)
                fail(f, Reason::DigestMismatch, stated ? "the signed bytes do not hash to the signed message digest"
                                                       : "the signature has no message-digest attribute");
            CMS_SignerInfo_set1_signer_cert(si, f.signer.get());
            f.signature_ok = CMS_SignerInfo_verify(si) == 1;
            if (!f.signature_ok)
                fail(f, Reason::SignatureInvalid, "the signature over the signed attributes does not verify: " +
                                                      openssl_error_text("mismatch"));
            // content-type must name the content, id-data.
            const auto* ct = static_cast<const ASN1_OBJECT*>(
                CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_pkcs9_contentType), -3, V_ASN1_OBJECT));
            f.has_content_type = ct != nullptr;
            bool ok = ct && OBJ_obj2nid(ct) == NID_pkcs7_data;
            // The ESS signing certificate, v2 or v1, must name the signer.
            const ASN1_STRING* v2 = signed_attribute(si, NID_id_smime_aa_signingCertificateV2, V_ASN1_SEQUENCE);
            const ASN1_STRING* v1 = signed_attribute(si, NID_id_smime_aa_signingCertificate, V_ASN1_SEQUENCE);
            f.has_signing_certificate_v2 = v2 != nullptr;
            if (v1 || v2) {
                EssV2Ptr ess2;
                EssV1Ptr ess1;
                if (v2) {
                    const unsigned char* p = ASN1_STRING_get0_data(v2);
                    ess2.reset(d2i_ESS_SIGNING_CERT_V2(nullptr, &p, ASN1_STRING_length(v2)));
                }
                if (v1) {
                    const unsigned char* p = ASN1_STRING_get0_data(v1);
                    ess1.reset(d2i_ESS_SIGNING_CERT(nullptr, &p, ASN1_STRING_length(v1)));
                }
                X509ViewPtr chain(sk_X509_new_null());
                sk_X509_push(chain.get(), f.signer.get());
                if ((v2 && !ess2) || (v1 && !ess1) ||
                    OSSL_ESS_check_signing_certs(ess1.get(), ess2.get(), chain.get(), 0) <= 0)
                    ok = false;
            }
            f.attributes_ok = ok;
            if (!ok)
                fail(f, Reason::SignedAttributesInvalid,
                     ct && OBJ_obj2nid(ct) != NID_pkcs7_data ? "the content-type attribute is not id-data"
                     : !ct ? "the signature has no content-type attribute"
                           : "the signing-certificate attribute does not name the signer's certificate");
            {
                const ASN1_TIME* t = static_cast<const ASN1_TIME*>(
                    CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_pkcs9_signingTime), -3, V_ASN1_UTCTIME));
                if (!t)
                    t = static_cast<const ASN1_TIME*>(
                        CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_pkcs9_signingTime), -3, V_ASN1_GENERALIZEDTIME));
                if (t)
                    f.signing_time = asn1_time_to_time_t(t);
            }
            static const ASN1_OBJECT* adobe_revocation = OBJ_txt2obj("1.2.840.113583.1.1.8", 1);
            if (const auto* rev = static_cast<const ASN1_STRING*>(
                    CMS_signed_get0_data_by_OBJ(si, adobe_revocation, -3, V_ASN1_SEQUENCE)))
                read_adobe_revocation(rev, f);
        } else {
            // No attributes: the signature is over the content itself, so
            // OpenSSL hashes the ranges once more.
            // Rare (old writers); there is no digest of ours to compare, so
            // the signed part goes to OpenSSL whole, up to a bound.
            f.attributes_ok = true;
            f.digest_ok = true;
            std::string bytes;
            const std::uint64_t total = range[1] + range[3];
            if (total <= (std::uint64_t{256} << 20)) {
                bytes = file.read_string(range[0], static_cast<std::size_t>(range[1]));
                bytes += file.read_string(range[2], static_cast<std::size_t>(range[3]));
                BioPtr mem(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
                X509StorePtr store(X509_STORE_new());
                f.signature_ok = CMS_verify(cms.get(), nullptr, store.get(), mem.get(), nullptr,
                                            CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY | CMS_DETACHED) == 1;
            }
            if (!f.signature_ok) {
                f.digest_ok = false;
                fail(f, Reason::SignatureInvalid, "the signature does not verify over the signed bytes");
            }
        }
    }
    // The signature time stamp: over this SignerInfo's signature value.
    if (const auto* token = static_cast<const ASN1_STRING*>(CMS_unsigned_get0_data_by_OBJ(
            si, OBJ_nid2obj(NID_id_smime_aa_timeStampToken), -3, V_ASN1_SEQUENCE))) {
        const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
        const std::string signature(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                    static_cast<std::size_t>(ASN1_STRING_length(value)));
        const std::string token_der(reinterpret_cast<const char*>(ASN1_STRING_get0_data(token)),
                                    static_cast<std::size_t>(ASN1_STRING_length(token)));
        f.timestamp = check_token(token_der, &signature, nullptr, nullptr);
    }
    openssl_clear_errors();
    return f;
}

} // namespace pdfsign::verify
