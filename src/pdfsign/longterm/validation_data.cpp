// Fetching and checking validation material. Nothing fetched is trusted
// until it checks out against the chain in hand: a wrong answer embedded in
// a document would make it look verifiable when it is not.
#include "pdfsign/longterm/validation_data.h"

#include "pdfsign/crypto/cms.h"
#include "pdfsign/longterm/http.h"

#include <openssl/cms.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <set>
#include <sstream>

namespace pdfsign {

namespace {

using OcspRequestPtr = std::unique_ptr<OCSP_REQUEST, OsslDeleter<OCSP_REQUEST, OCSP_REQUEST_free>>;
using OcspResponsePtr = std::unique_ptr<OCSP_RESPONSE, OsslDeleter<OCSP_RESPONSE, OCSP_RESPONSE_free>>;
using OcspBasicPtr = std::unique_ptr<OCSP_BASICRESP, OsslDeleter<OCSP_BASICRESP, OCSP_BASICRESP_free>>;
using OcspCertIdPtr = std::unique_ptr<OCSP_CERTID, OsslDeleter<OCSP_CERTID, OCSP_CERTID_free>>;
using CrlPtr = std::unique_ptr<X509_CRL, OsslDeleter<X509_CRL, X509_CRL_free>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, OsslDeleter<PKCS7, PKCS7_free>>;
using TstInfoPtr = std::unique_ptr<TS_TST_INFO, OsslDeleter<TS_TST_INFO, TS_TST_INFO_free>>;
using AiaPtr = std::unique_ptr<AUTHORITY_INFO_ACCESS, OsslDeleter<AUTHORITY_INFO_ACCESS, AUTHORITY_INFO_ACCESS_free>>;
using CrlDpPtr = std::unique_ptr<CRL_DIST_POINTS, OsslDeleter<CRL_DIST_POINTS, CRL_DIST_POINTS_free>>;

// Deep free: the stack owns its certificates, as with the stack that CMS_get1_certs returns.
void free_x509_stack(STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }
// Shallow free: the certificates belong to someone else, here the chain built by Collector.
void free_x509_stack_shallow(STACK_OF(X509) * s) { sk_X509_free(s); }
using X509StackPtr = std::unique_ptr<STACK_OF(X509), OsslDeleter<STACK_OF(X509), free_x509_stack>>;
using X509ViewPtr = std::unique_ptr<STACK_OF(X509), OsslDeleter<STACK_OF(X509), free_x509_stack_shallow>>;

// Slack of five minutes allowed between a service's clock and this computer's when judging OCSP
// and CRL times.
constexpr long CLOCK_SKEW_SECONDS = 300;
// Counts the certificate itself. A chain that reaches 10 certificates without a self-issued one
// throws.
constexpr int MAX_CHAIN = 10;

// A service that gave no usable answer: the next one is tried. Revocation
// itself is never one of these (it is an Error and ends the run).
struct ServiceFailure {
    std::string text;
};

std::string name_of(X509* cert) {
    return "\"" + certificate_display_name(cert) + "\"";
}

// The DER is the identity used for de-duplication and for covered_.
DerBytes der_of(X509* cert) {
    unsigned char* out = nullptr;
    const int n = i2d_X509(cert, &out);
    if (n <= 0)
        throw_openssl_error("Cannot encode a certificate");
    OsslBytes owner(out);
    return DerBytes(out, out + n);
}

// Linear search that keeps the order of first appearance.
void add_unique(std::vector<DerBytes>& list, DerBytes item) {
    if (std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(std::move(item));
}

// X509_check_issued compares names, key identifiers and key usage. The signature is then actually
// verified, so a certificate that only looks like the issuer is rejected.
bool issued_by(X509* cert, X509* issuer) {
    if (X509_check_issued(issuer, cert) != X509_V_OK)
        return false;
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    const bool ok = key && X509_verify(cert, key) == 1;
    // A failed verification leaves entries in the OpenSSL error queue, which would otherwise show
    // up in later error texts.
    openssl_clear_errors();
    return ok;
}

// True for a certificate that verifies with its own key, which ends chain building.
bool self_issued(X509* cert) { return issued_by(cert, cert); }

// method selects caIssuers or OCSP entries. Non-URI locations are skipped, and the certificate's
// order of addresses is kept.
std::vector<std::string> aia_urls(X509* cert, int method) {
    std::vector<std::string> urls;
    AiaPtr aia(static_cast<AUTHORITY_INFO_ACCESS*>(X509_get_ext_d2i(cert, NID_info_access, nullptr, nullptr)));
    for (int i = 0; aia && i < sk_ACCESS_DESCRIPTION_num(aia.get()); ++i) {
        ACCESS_DESCRIPTION* ad = sk_ACCESS_DESCRIPTION_value(aia.get(), i);
        if (OBJ_obj2nid(ad->method) != method || ad->location->type != GEN_URI)
            continue;
        const ASN1_IA5STRING* uri = ad->location->d.uniformResourceIdentifier;
        std::string url(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                        static_cast<std::size_t>(ASN1_STRING_length(uri)));
        // Only web addresses: ldap and file URLs are not fetched.
        if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0)
            urls.push_back(url);
    }
    openssl_clear_errors();
    return urls;
}

std::vector<std::string> crl_urls(X509* cert) {
    std::vector<std::string> urls;
    CrlDpPtr dps(static_cast<CRL_DIST_POINTS*>(X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr)));
    for (int i = 0; dps && i < sk_DIST_POINT_num(dps.get()); ++i) {
        DIST_POINT* dp = sk_DIST_POINT_value(dps.get(), i);
        // Type 0 is a fullName. Distribution points given as a name relative to the issuer are
        // skipped.
        if (!dp->distpoint || dp->distpoint->type != 0)
            continue;
        GENERAL_NAMES* names = dp->distpoint->name.fullname;
        for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
            GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, j);
            if (gn->type != GEN_URI)
                continue;
            const ASN1_IA5STRING* uri = gn->d.uniformResourceIdentifier;
            std::string url(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                            static_cast<std::size_t>(ASN1_STRING_length(uri)));
            if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0)
                urls.push_back(url);
        }
    }
    openssl_clear_errors();
    return urls;
}

// Only the limits are carried over: no credentials, and headers are set by the caller where
// needed.
HttpPostOptions http_options(const ValidationOptions& options) {
    HttpPostOptions http;
    http.timeout = options.timeout;
    http.max_reply_size = options.max_reply_size;
    return http;
}

// Transport failures in the words the user sees.
template <typename F> HttpReply fetch(F&& request) {
    try {
        HttpReply reply = request();
        if (reply.status != 200)
            throw ServiceFailure{"it answered HTTP " + std::to_string(reply.status)};
        return reply;
    } catch (const HttpReplyTooLarge& e) {
        throw ServiceFailure{std::string("the answer is too large (") + e.what() + ")"};
    } catch (const HttpTimeout& e) {
        throw ServiceFailure{std::string("no answer in time (") + e.what() + ")"};
    } catch (const HttpError& e) {
        throw ServiceFailure{std::string("it could not be reached (") + e.what() + ")"};
    }
}

// Certificates in any of the forms caIssuers addresses serve.
std::vector<X509Ptr> parse_certificates(const DerBytes& body) {
    std::vector<X509Ptr> certs;
    const unsigned char* p = body.data();
    // A single DER certificate counts only when it fills the whole body.
    if (X509Ptr one{d2i_X509(nullptr, &p, static_cast<long>(body.size()))}; one && p == body.data() + body.size()) {
        certs.push_back(std::move(one));
        return certs;
    }
    p = body.data();
    // A signed PKCS#7 bundle with certificates only. Each certificate goes through x509_ref
    // because p7 and its stack are freed when this block ends.
    if (Pkcs7Ptr p7{d2i_PKCS7(nullptr, &p, static_cast<long>(body.size()))}; p7 && PKCS7_type_is_signed(p7.get())) {
        STACK_OF(X509)* list = p7->d.sign ? p7->d.sign->cert : nullptr;
        for (int i = 0; list && i < sk_X509_num(list); ++i)
            certs.push_back(x509_ref(sk_X509_value(list, i)));
        openssl_clear_errors();
        return certs;
    }
    BioPtr bio(BIO_new_mem_buf(body.data(), static_cast<int>(body.size())));
    // Otherwise PEM certificates are read until the first one that fails. A body in none of these
    // forms yields an empty list.
    while (bio) {
        X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!cert)
            break;
        certs.push_back(std::move(cert));
    }
    openssl_clear_errors();
    return certs;
}

std::string time_text(const ASN1_TIME* t) {
    const auto v = asn1_time_to_time_t(t);
    return v ? utc_text(*v) : std::string("(unreadable time)");
}

// Collects certificates, OCSP answers and CRLs into out_ across cover() calls. covered_ is shared,
// so a certificate common to several chains gets one revocation lookup. It holds references, so it
// must not outlive options or material.
class Collector {
  public:
    Collector(const ValidationOptions& options, ValidationMaterial& out) : options_(options), out_(out) {}

    void cover(const ChainRequest& request) {
        if (!request.certificate)
            throw Error("No certificate to collect validation data for");
        // The chain is built completely first (pool, then caIssuers addresses), so a missing
        // issuer throws before any revocation service is asked.
        std::vector<X509Ptr> chain = build_chain(request);
        for (const auto& cert : chain)
            add_unique(out_.certificates, der_of(cert.get()));
        // The last certificate (the root) gets no revocation lookup. For [leaf, intermediate,
        // root] the lookups are the leaf against the intermediate and the intermediate against the
        // root. The first request that covers a certificate sets its not_before.
        for (std::size_t i = 0; i + 1 < chain.size(); ++i)
            if (covered_.insert(der_of(chain[i].get())).second)
                revocation(chain, i, request.not_before);
    }

  private:
    std::vector<X509Ptr> build_chain(const ChainRequest& request) {
        // Null entries in available are skipped.
        std::vector<X509Ptr> pool;
        for (X509* c : request.available)
            if (c)
                pool.push_back(x509_ref(c));
        std::vector<X509Ptr> chain;
        chain.push_back(x509_ref(request.certificate));
        while (!self_issued(chain.back().get())) {
            // Checked before each new issuer is added, so the chain never grows beyond MAX_CHAIN.
            if (chain.size() >= MAX_CHAIN)
                throw Error(ErrorKind::ValidationDataMissing,
                            "The chain of certificate " + name_of(request.certificate) + " is longer than " +
                                std::to_string(MAX_CHAIN) + " certificates");
            X509* cur = chain.back().get();
            X509Ptr issuer;
            // The certificates in hand are searched first, and only a missing issuer is fetched
            // over the network.
            for (const auto& c : pool)
                if (issued_by(cur, c.get())) {
                    issuer = x509_ref(c.get());
                    break;
                }
            if (!issuer)
                issuer = fetch_issuer(cur);
            // An issuer already in the chain would cause endless building, so it throws instead.
            for (const auto& c : chain)
                if (X509_cmp(c.get(), issuer.get()) == 0)
                    throw Error(ErrorKind::ValidationDataMissing,
                                "The chain of certificate " + name_of(request.certificate) + " loops back on itself");
            chain.push_back(std::move(issuer));
        }
        return chain;
    }

    X509Ptr fetch_issuer(X509* cert) {
        // Each caIssuers address is tried in order, and the first candidate that really signed the
        // certificate wins.
        const std::vector<std::string> urls = aia_urls(cert, NID_ad_ca_issuers);
        std::string problems;
        for (const auto& url : urls) {
            try {
                const HttpReply reply = fetch([&] { return http_get(url, http_options(options_)); });
                for (auto& candidate : parse_certificates(reply.body))
                    if (issued_by(cert, candidate.get()))
                        return std::move(candidate);
                // A body with certificates but none that issued this one counts as a failure of
                // that address.
                throw ServiceFailure{"it served no certificate that issued this one"};
            } catch (const ServiceFailure& f) {
                problems += (problems.empty() ? "" : "; ") + url + ": " + f.text;
            }
        }
        throw Error(ErrorKind::ValidationDataMissing,
                    "The issuer of certificate " + name_of(cert) + " is missing" +
                        (urls.empty() ? std::string(" and the certificate names no address to fetch it from")
                                      : " and could not be fetched: " + problems));
    }

    void revocation(const std::vector<X509Ptr>& chain, std::size_t index, std::time_t not_before) {
        X509* cert = chain[index].get();
        X509* issuer = chain[index + 1].get();
        std::string problems;
        // OCSP responders are tried first, then CRL addresses. The first usable answer ends the
        // search. A revoked or unknown verdict throws an Error that skips all remaining services.
        const auto ocsp = aia_urls(cert, NID_ad_OCSP);
        for (const auto& url : ocsp) {
            try {
                ocsp_answer(url, cert, issuer, chain, not_before);
                return;
            } catch (const ServiceFailure& f) {
                problems += (problems.empty() ? "OCSP " : "; OCSP ") + url + ": " + f.text;
            }
        }
        const auto crls = crl_urls(cert);
        for (const auto& url : crls) {
            try {
                crl_answer(url, cert, issuer, not_before);
                return;
            } catch (const ServiceFailure& f) {
                problems += (problems.empty() ? "CRL " : "; CRL ") + url + ": " + f.text;
            }
        }
        throw Error(ErrorKind::ValidationDataMissing,
                    "No revocation data for certificate " + name_of(cert) +
                        (ocsp.empty() && crls.empty() ? std::string(": it names no OCSP responder and no CRL")
                                                      : ": " + problems));
    }

    void ocsp_answer(const std::string& url, X509* cert, X509* issuer, const std::vector<X509Ptr>& chain,
                     std::time_t not_before) {
        openssl_clear_errors();
        // The CertID is kept after a copy goes into the request, because OCSP_resp_find_status
        // needs it later to pick this certificate's entry. OCSP_request_add0_id takes ownership of
        // the copy only on success, which is why a failure frees it here.
        OcspCertIdPtr id(OCSP_cert_to_id(EVP_sha1(), cert, issuer));
        OcspRequestPtr req(OCSP_REQUEST_new());
        if (!id || !req)
            throw_openssl_error("Cannot make an OCSP request");
        OCSP_CERTID* id_for_request = OCSP_CERTID_dup(id.get());
        if (!id_for_request || !OCSP_request_add0_id(req.get(), id_for_request)) {
            OCSP_CERTID_free(id_for_request);
            throw_openssl_error("Cannot make an OCSP request");
        }
        // A fresh random nonce is added so that a replayed answer can be detected below.
        if (OCSP_request_add1_nonce(req.get(), nullptr, -1) != 1)
            throw_openssl_error("Cannot make an OCSP request");
        unsigned char* der = nullptr;
        const int der_len = i2d_OCSP_REQUEST(req.get(), &der);
        if (der_len <= 0)
            throw_openssl_error("Cannot encode an OCSP request");
        OsslBytes der_owner(der);
        const DerBytes body(der, der + der_len);

        HttpPostOptions http = http_options(options_);
        http.headers = {"Content-Type: application/ocsp-request", "Accept: application/ocsp-response"};
        const HttpReply reply = fetch([&] { return http_post(url, body, http); });

        const unsigned char* p = reply.body.data();
        OcspResponsePtr resp(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(reply.body.size())));
        // Trailing bytes make the body count as not an OCSP response.
        if (!resp || p != reply.body.data() + reply.body.size()) {
            openssl_clear_errors();
            throw ServiceFailure{"the answer is not an OCSP response"};
        }
        const int rstatus = OCSP_response_status(resp.get());
        if (rstatus != OCSP_RESPONSE_STATUS_SUCCESSFUL)
            throw ServiceFailure{std::string("it answered \"") + OCSP_response_status_str(rstatus) + "\""};
        OcspBasicPtr basic(OCSP_response_get1_basic(resp.get()));
        if (!basic) {
            openssl_clear_errors();
            throw ServiceFailure{"the answer holds no basic OCSP response"};
        }
        // A missing nonce is accepted (pre-signed answers of large CAs); the
        // time check below then keeps an old answer out. A wrong one is a
        // replay.
        if (OCSP_check_nonce(req.get(), basic.get()) == 0)
            throw ServiceFailure{"the answer's nonce does not match the request (a replayed answer)"};

        // The chain without its root is offered as untrusted certificates and the root is the only
        // trust anchor. OCSP_basic_verify with flags 0 therefore needs the responder to chain to
        // this same root.
        X509ViewPtr untrusted(sk_X509_new_null());
        X509StorePtr store(X509_STORE_new());
        if (!untrusted || !store)
            throw_openssl_error("Cannot check an OCSP answer");
        for (std::size_t i = 0; i + 1 < chain.size(); ++i)
            sk_X509_push(untrusted.get(), chain[i].get());
        X509_STORE_add_cert(store.get(), chain.back().get());
        if (OCSP_basic_verify(basic.get(), untrusted.get(), store.get(), 0) <= 0)
            throw ServiceFailure{"the answer is not signed by the issuer or a responder it authorised (" +
                                 openssl_error_text("signature check failed") + ")"};

        int status = -1, reason = -1;
        ASN1_GENERALIZEDTIME *revoked_at = nullptr, *this_update = nullptr, *next_update = nullptr;
        // The answer must contain an entry for this exact CertID. An answer about other
        // certificates only does not count.
        if (OCSP_resp_find_status(basic.get(), id.get(), &status, &reason, &revoked_at, &this_update,
                                  &next_update) != 1)
            throw ServiceFailure{"the answer is about another certificate"};
        if (status == V_OCSP_CERTSTATUS_REVOKED)
            throw Error(ErrorKind::CertificateRevoked,
                        "Certificate " + name_of(cert) + " is revoked according to OCSP responder " + url +
                            " (reason: " + (reason >= 0 ? OCSP_crl_reason_str(reason) : "unspecified") +
                            ", since " + time_text(revoked_at) + ")");
        // "unknown" is treated like revoked: it ends the run instead of trying another service.
        if (status != V_OCSP_CERTSTATUS_GOOD)
            throw Error(ErrorKind::CertificateRevoked,
                        "Certificate " + name_of(cert) + " is unknown to OCSP responder " + url +
                            " (it answered \"unknown\"): its issuer does not vouch for it");
        // maxsec -1 sets no age limit, so only thisUpdate not too far ahead and nextUpdate, when
        // given, not passed are required, with 300 s slack.
        if (OCSP_check_validity(this_update, next_update, CLOCK_SKEW_SECONDS, -1) != 1) {
            openssl_clear_errors();
            throw ServiceFailure{"the answer is not current (produced " + time_text(this_update) +
                                 (next_update ? ", next update " + time_text(next_update) : std::string()) + ")"};
        }
        const auto produced = asn1_time_to_time_t(this_update);
        // not_before 0 means no time stamp and no constraint. Otherwise thisUpdate must be at or
        // after the time stamp. A time stamp at 12:00 rejects an answer produced at 11:59.
        if (not_before && (!produced || *produced < not_before))
            throw ServiceFailure{"the answer is stale: produced " + time_text(this_update) +
                                 ", before the time stamp of " + utc_text(not_before)};

        // The responder's certificate, and revocation data for it unless its
        // issuer exempted it (id-pkix-ocsp-nocheck) or it is the issuer.
        X509* responder = nullptr;
        // Nothing more is needed when the issuer signed the answer itself.
        if (OCSP_resp_get0_signer(basic.get(), &responder, untrusted.get()) == 1 && responder &&
            X509_cmp(responder, issuer) != 0) {
            add_unique(out_.certificates, der_of(responder));
            if (X509_get_ext_by_NID(responder, NID_id_pkix_OCSP_noCheck, -1) < 0) {
                std::string problems;
                bool covered = false;
                // The delegated responder is covered only by a CRL signed by the same issuer, with
                // no time-stamp constraint. OCSP is not tried for it.
                for (const auto& crl_url : crl_urls(responder)) {
                    try {
                        crl_answer(crl_url, responder, issuer, 0);
                        covered = true;
                        break;
                    } catch (const ServiceFailure& f) {
                        problems += "; " + crl_url + ": " + f.text;
                    }
                }
                if (!covered)
                    throw ServiceFailure{"its responder certificate " + name_of(responder) +
                                         " has no revocation data of its own" + problems};
            }
        }
        openssl_clear_errors();
        // The answer is stored as received, in the DER that was verified.
        add_unique(out_.ocsp_responses, reply.body);
    }

    void crl_answer(const std::string& url, X509* cert, X509* issuer, std::time_t not_before) {
        const HttpReply reply = fetch([&] { return http_get(url, http_options(options_)); });
        const unsigned char* p = reply.body.data();
        CrlPtr crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(reply.body.size())));
        // A body that is not exactly one DER CRL is tried as PEM.
        if (!crl || p != reply.body.data() + reply.body.size()) {
            BioPtr bio(BIO_new_mem_buf(reply.body.data(), static_cast<int>(reply.body.size())));
            crl.reset(bio ? PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr) : nullptr);
        }
        openssl_clear_errors();
        if (!crl)
            throw ServiceFailure{"the answer is not a CRL"};
        // The CRL's issuer name must equal the issuer's subject and its signature must verify with
        // the issuer's key. A CRL from a different authority is refused.
        if (X509_NAME_cmp(X509_CRL_get_issuer(crl.get()), X509_get_subject_name(issuer)) != 0 ||
            X509_CRL_verify(crl.get(), X509_get0_pubkey(issuer)) != 1) {
            openssl_clear_errors();
            throw ServiceFailure{"the CRL is not signed by the certificate's issuer"};
        }
        const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl.get());
        const ASN1_TIME* last = X509_CRL_get0_lastUpdate(crl.get());
        const auto next_t = next ? asn1_time_to_time_t(next) : std::nullopt;
        const auto last_t = asn1_time_to_time_t(last);
        const std::time_t now = std::time(nullptr);
        // nextUpdate is required and must not be past, and lastUpdate may be at most 300 s ahead.
        // A CRL issued at now+600 is refused, and so is one whose nextUpdate was an hour ago.
        if (!next_t || !last_t || *next_t < now || *last_t > now + CLOCK_SKEW_SECONDS)
            throw ServiceFailure{"the CRL is not current (issued " + time_text(last) +
                                 (next ? ", next update " + time_text(next) : std::string(", no next update")) + ")"};
        // A CRL is issued on a schedule, usually before the time stamp; it
        // still speaks for the time stamp's moment while it is current then.
        if (not_before && *next_t < not_before)
            throw ServiceFailure{"the CRL is stale: it expired before the time stamp of " + utc_text(not_before)};
        X509_REVOKED* entry = nullptr;
        // A listed certificate is revoked, whatever the reason. Its reason code, when present, is
        // only reported.
        if (X509_CRL_get0_by_cert(crl.get(), &entry, cert) == 1) {
            int reason = -1;
            if (auto* r = static_cast<ASN1_ENUMERATED*>(X509_REVOKED_get_ext_d2i(entry, NID_crl_reason, nullptr, nullptr))) {
                reason = static_cast<int>(ASN1_ENUMERATED_get(r));
                ASN1_ENUMERATED_free(r);
            }
            openssl_clear_errors();
            throw Error(ErrorKind::CertificateRevoked,
                        "Certificate " + name_of(cert) + " is revoked according to the CRL at " + url +
                            " (reason: " + (reason >= 0 ? OCSP_crl_reason_str(reason) : "unspecified") +
                            ", since " + time_text(X509_REVOKED_get0_revocationDate(entry)) + ")");
        }
        unsigned char* der = nullptr;
        // The CRL is stored as DER even when it was served as PEM.
        const int n = i2d_X509_CRL(crl.get(), &der);
        if (n <= 0)
            throw_openssl_error("Cannot encode a CRL");
        OsslBytes owner(der);
        add_unique(out_.crls, DerBytes(der, der + n));
    }

    const ValidationOptions& options_;
    ValidationMaterial& out_;
    // Keyed by certificate DER, and shared by every cover() call of this Collector.
    std::set<DerBytes> covered_; // certificates with a revocation answer already
};

std::optional<std::time_t> token_time(CMS_ContentInfo* cms) {
    // The eContent of a token is a DER TSTInfo. Its genTime is read, and nullopt is returned when
    // the content is missing or unreadable.
    ASN1_OCTET_STRING** content = CMS_get0_content(cms);
    if (!content || !*content)
        return std::nullopt;
    const unsigned char* p = ASN1_STRING_get0_data(*content);
    TstInfoPtr info(d2i_TS_TST_INFO(nullptr, &p, ASN1_STRING_length(*content)));
    if (!info)
        return std::nullopt;
    return asn1_time_to_time_t(TS_TST_INFO_get_time(info.get()));
}

} // namespace

// Each list keeps its own order, and items already present are not added again.
void ValidationMaterial::merge(const ValidationMaterial& other) {
    for (const auto& c : other.certificates)
        add_unique(certificates, c);
    for (const auto& o : other.ocsp_responses)
        add_unique(ocsp_responses, o);
    for (const auto& c : other.crls)
        add_unique(crls, c);
}

// The material for one chain, collected with a Collector of its own.
ValidationMaterial collect_validation_data(const ChainRequest& request, const ValidationOptions& options) {
    ensure_openssl_providers();
    ValidationMaterial material;
    Collector(options, material).cover(request);
    return material;
}

// One Collector serves every request, so certificates and revocation answers shared by the chains
// are fetched and stored once.
ValidationMaterial collect_validation_data(const std::vector<ChainRequest>& requests,
                                           const ValidationOptions& options) {
    ensure_openssl_providers();
    ValidationMaterial material;
    Collector collector(options, material);
    for (const ChainRequest& request : requests)
        collector.cover(request);
    return material;
}

SignatureEvidence read_signature_evidence(const DerBytes& cms_der) {
    ensure_openssl_providers();
    openssl_clear_errors();
    const unsigned char* p = cms_der.data();
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(cms_der.size())));
    // Only signed-data is accepted, and the OpenSSL error text explains why parsing failed.
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
        throw Error("The signature is not a CMS signed-data structure: " + openssl_error_text("unreadable"));
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
    if (!infos || sk_CMS_SignerInfo_num(infos) < 1)
        throw Error("The signature has no signer");
    // Only the first SignerInfo is read.
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, 0);

    SignatureEvidence evidence;
    X509StackPtr certs(CMS_get1_certs(cms.get()));
    for (int i = 0; certs && i < sk_X509_num(certs.get()); ++i) {
        X509* c = sk_X509_value(certs.get(), i);
        evidence.certificates.push_back(x509_ref(c));
        // Every carried certificate is kept for chain building. The signer is the first that
        // matches the SignerInfo's identifier.
        if (!evidence.signer && CMS_SignerInfo_cert_cmp(si, c) == 0)
            evidence.signer = x509_ref(c);
    }
    if (!evidence.signer)
        throw Error("The signature does not carry its signer's certificate");

    // The structure is itself a time-stamp token, as when a document time-stamp is read. Its
    // signer is the authority, and timestamp_time is the token's own genTime.
    if (OBJ_obj2nid(CMS_get0_eContentType(cms.get())) == NID_id_smime_ct_TSTInfo) {
        // A time-stamp token: its authority is the one to cover, as of its own time.
        const auto t = token_time(cms.get());
        if (!t)
            throw Error("The time-stamp token has no readable time");
        evidence.timestamp_time = *t;
        openssl_clear_errors();
        return evidence;
    }
    const int at = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1);
    // Only the first value of the first timeStampToken attribute is read, and a value that is not
    // a SEQUENCE is ignored. The embedded token's signer becomes tsa, and its genTime becomes the
    // time the signer's chain must be current at.
    if (at >= 0) {
        X509_ATTRIBUTE* attr = CMS_unsigned_get_attr(si, at);
        ASN1_TYPE* value = attr ? X509_ATTRIBUTE_get0_type(attr, 0) : nullptr;
        if (value && value->type == V_ASN1_SEQUENCE) {
            const ASN1_STRING* seq = value->value.sequence;
            const unsigned char* d = ASN1_STRING_get0_data(seq);
            SignatureEvidence token =
                read_signature_evidence(DerBytes(d, d + ASN1_STRING_length(seq)));
            evidence.tsa = std::move(token.signer);
            evidence.tsa_certificates = std::move(token.certificates);
            evidence.timestamp_time = token.timestamp_time;
        }
    }
    openssl_clear_errors();
    return evidence;
}

// The signer's request comes first and the authority's second, when there is one. Both use
// timestamp_time as not_before. The requests hold plain pointers into evidence, so evidence must
// outlive them, as cover() in long_term.cpp ensures.
std::vector<ChainRequest> chain_requests(const SignatureEvidence& evidence) {
    std::vector<ChainRequest> requests;
    ChainRequest signer;
    signer.certificate = evidence.signer.get();
    for (const auto& c : evidence.certificates)
        signer.available.push_back(c.get());
    signer.not_before = evidence.timestamp_time;
    requests.push_back(std::move(signer));
    if (evidence.tsa) {
        ChainRequest tsa;
        tsa.certificate = evidence.tsa.get();
        for (const auto& c : evidence.tsa_certificates)
            tsa.available.push_back(c.get());
        tsa.not_before = evidence.timestamp_time;
        requests.push_back(std::move(tsa));
    }
    return requests;
}

} // namespace pdfsign
