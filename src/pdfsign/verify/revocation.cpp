/*
 * Decides whether a certificate was revoked at a given time, using OCSP responses and CRLs.
 * judge_ocsp and judge_crl each parse one answer, find the certificate in it and verify it against
 * the issuer, giving a Judged. check_revocation first tries the evidence passed in, in order. It
 * then fetches online at most once per certificate per OnlineCache, keyed by SHA-256 fingerprint,
 * through fetch_online, which tries OCSP addresses before CRL distribution points. Failures build
 * up as "; "-prefixed text that becomes the result's detail when no answer settles the question.
 */
#include "pdfsign/verify/revocation.h"

#include "pdfsign/longterm/http.h"

#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace pdfsign::verify {

namespace {

using OcspResponsePtr = std::unique_ptr<OCSP_RESPONSE, OsslDeleter<OCSP_RESPONSE, OCSP_RESPONSE_free>>;
using OcspBasicPtr = std::unique_ptr<OCSP_BASICRESP, OsslDeleter<OCSP_BASICRESP, OCSP_BASICRESP_free>>;
using OcspCertIdPtr = std::unique_ptr<OCSP_CERTID, OsslDeleter<OCSP_CERTID, OCSP_CERTID_free>>;
using OcspRequestPtr = std::unique_ptr<OCSP_REQUEST, OsslDeleter<OCSP_REQUEST, OCSP_REQUEST_free>>;
// Frees only the stack, not the certificates in it, because it borrows the issuer and pool
// certificates that its callers own.
void free_x509_stack_shallow(STACK_OF(X509) * s) { sk_X509_free(s); }
using X509ViewPtr = std::unique_ptr<STACK_OF(X509), OsslDeleter<STACK_OF(X509), free_x509_stack_shallow>>;

// None means nothing usable about this certificate. TooOld means a verified "good" that does not
// cover the time to check.
enum class Answer { None, Good, Revoked, TooOld };

// The time fields stay 0 when unknown. problem is non-empty only when there is something to
// report.
struct Judged {
    Answer answer = Answer::None;
    std::time_t produced = 0;
    std::time_t revoked_at = 0;
    std::string reason;
    std::string problem;
};

// A negative code, as judge_ocsp starts with, gives an empty name.
std::string crl_reason_name(int reason) {
    return reason >= 0 ? OCSP_crl_reason_str(reason) : "";
}

// The raw digest bytes, not hex. They serve only as a map key.
std::string sha256_of(X509* cert) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    X509_digest(cert, EVP_sha256(), md, &len);
    return std::string(reinterpret_cast<const char*>(md), len);
}

// An answer about status at `at`: one made at or after it, or one still
// current then.
bool covers(std::time_t this_update, std::optional<std::time_t> next_update, std::time_t at) {
    // For example, thisUpdate 10:00 with `at` 09:00 is true. thisUpdate 08:00 with nextUpdate
    // 12:00 and `at` 11:00 is true. Without a nextUpdate, a thisUpdate before `at` is false.
    return this_update >= at || (next_update && *next_update >= at);
}

Judged judge_ocsp(const std::vector<unsigned char>& der, X509* cert, X509* issuer, std::time_t at,
                  const std::vector<X509*>& pool, OCSP_REQUEST* request = nullptr) {
    Judged j;
    const unsigned char* p = der.data();
    OcspResponsePtr response(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(der.size())));
    if (!response || OCSP_response_status(response.get()) != OCSP_RESPONSE_STATUS_SUCCESSFUL) {
        j.problem = response ? std::string("the OCSP responder answered ") +
                                   OCSP_response_status_str(OCSP_response_status(response.get()))
                             : "an OCSP answer that does not parse";
        return j;
    }
    OcspBasicPtr basic(OCSP_response_get1_basic(response.get()));
    if (!basic) {
        j.problem = "an OCSP answer without a basic response";
        return j;
    }
    // In OpenSSL only a nonce present in both and different returns 0. A responder that leaves the
    // nonce out passes this check.
    if (request && OCSP_check_nonce(request, basic.get()) == 0) {
        j.problem = "the OCSP answer is for another request (nonce)";
        return j;
    }
    // Find our certificate among the answers first: an answer about others
    // is no answer, whatever its signature.
    int status = -1, reason = -1;
    ASN1_GENERALIZEDTIME *revtime = nullptr, *thisupd = nullptr, *nextupd = nullptr;
    // Each single response names its own hash algorithm, so our CertID is rebuilt with that digest
    // before comparing. Entries with an unknown digest are skipped.
    for (int i = 0; i < OCSP_resp_count(basic.get()); ++i) {
        OCSP_SINGLERESP* single = OCSP_resp_get0(basic.get(), i);
        ASN1_OBJECT* md_obj = nullptr;
        OCSP_id_get0_info(nullptr, &md_obj, nullptr, nullptr, const_cast<OCSP_CERTID*>(OCSP_SINGLERESP_get0_id(single)));
        const EVP_MD* md = md_obj ? EVP_get_digestbyobj(md_obj) : nullptr;
        if (!md)
            continue;
        OcspCertIdPtr mine(OCSP_cert_to_id(md, cert, issuer));
        if (mine && OCSP_id_cmp(mine.get(), OCSP_SINGLERESP_get0_id(single)) == 0) {
            status = OCSP_single_get0_status(single, &reason, &revtime, &thisupd, &nextupd);
            break;
        }
    }
    // No problem is set here, so an answer about other certificates is passed over silently.
    if (status < 0)
        return j; // not about this certificate
    // Signed by the issuer or by a responder it authorised, as of when the
    // answer was made.
    X509StorePtr store(X509_STORE_new());
    X509_STORE_add_cert(store.get(), issuer);
    X509_VERIFY_PARAM* param = X509_STORE_get0_param(store.get());
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
    if (auto produced = asn1_time_to_time_t(OCSP_resp_get0_produced_at(basic.get())))
        X509_VERIFY_PARAM_set_time(param, *produced);
    X509ViewPtr certs(sk_X509_new_null());
    sk_X509_push(certs.get(), issuer);
    for (X509* c : pool)
        sk_X509_push(certs.get(), c);
    if (OCSP_basic_verify(basic.get(), certs.get(), store.get(), 0) <= 0) {
        j.problem = "an OCSP answer whose signature does not verify: " + openssl_error_text("invalid");
        return j;
    }
    // produced takes the matched entry's thisUpdate, not the response's producedAt.
    j.produced = asn1_time_to_time_t(thisupd).value_or(0);
    const std::optional<std::time_t> next = nextupd ? asn1_time_to_time_t(nextupd) : std::nullopt;
    if (status == V_OCSP_CERTSTATUS_REVOKED) {
        j.revoked_at = asn1_time_to_time_t(revtime).value_or(0);
        j.reason = crl_reason_name(reason);
        // A revocation date after `at` gives Good, keeps revoked_at, and skips the coverage test.
        j.answer = j.revoked_at <= at ? Answer::Revoked : Answer::Good;
        return j;
    }
    if (status != V_OCSP_CERTSTATUS_GOOD) {
        j.problem = "the OCSP responder does not know the certificate";
        return j;
    }
    j.answer = covers(j.produced, next, at) ? Answer::Good : Answer::TooOld;
    if (j.answer == Answer::TooOld)
        j.problem = "the OCSP answer of " + utc_text(j.produced) + " is older than the time to check";
    return j;
}

Judged judge_crl(X509_CRL* crl, X509* cert, X509* issuer, std::time_t at) {
    Judged j;
    // A list from another issuer gives None with no problem, so it is skipped quietly.
    if (X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_subject_name(issuer)) != 0)
        return j; // another issuer's list
    if (X509_CRL_verify(crl, X509_get0_pubkey(issuer)) != 1) {
        j.problem = "a CRL whose signature does not verify";
        // Clears the error queue so that this failure's errors do not show up in a later
        // openssl_error_text.
        openssl_clear_errors();
        return j;
    }
    j.produced = asn1_time_to_time_t(X509_CRL_get0_lastUpdate(crl)).value_or(0);
    const ASN1_TIME* next_time = X509_CRL_get0_nextUpdate(crl);
    const std::optional<std::time_t> next = next_time ? asn1_time_to_time_t(next_time) : std::nullopt;
    X509_REVOKED* entry = nullptr;
    // Only a result of 1 counts as a listing of this certificate.
    if (X509_CRL_get0_by_cert(crl, &entry, cert) == 1 && entry) {
        j.revoked_at = asn1_time_to_time_t(X509_REVOKED_get0_revocationDate(entry)).value_or(0);
        // The reason extension is optional. When present it is decoded, named and then freed.
        if (auto* code = static_cast<ASN1_ENUMERATED*>(X509_REVOKED_get_ext_d2i(entry, NID_crl_reason, nullptr, nullptr))) {
            j.reason = crl_reason_name(static_cast<int>(ASN1_ENUMERATED_get(code)));
            ASN1_ENUMERATED_free(code);
        }
        // A revocation after `at` needs the list to have been made after it,
        // as any answer must.
        j.answer = j.revoked_at <= at ? Answer::Revoked : Answer::Good;
        return j;
    }
    j.answer = covers(j.produced, next, at) ? Answer::Good : Answer::TooOld;
    if (j.answer == Answer::TooOld)
        j.problem = "the CRL of " + utc_text(j.produced) + " is older than the time to check";
    return j;
}

std::vector<std::string> http_only(std::vector<std::string> urls) {
    std::vector<std::string> out;
    for (auto& u : urls)
        if (u.rfind("http://", 0) == 0 || u.rfind("https://", 0) == 0)
            out.push_back(std::move(u));
    return out;
}

// The first responder to reply with HTTP 200 is returned at once, without parsing its body, and
// request_der keeps that request for the nonce check. Otherwise the first CRL address giving a DER
// or PEM list is used. Each failure is appended to problems. If nothing answers, the evidence is
// empty but still carries the source "online".
RevocationEvidence fetch_online(X509* cert, X509* issuer, const RevocationPolicy& policy, std::string& problems,
                                std::vector<unsigned char>& request_der) {
    RevocationEvidence ev;
    ev.source = "online";
    HttpPostOptions http;
    http.timeout = policy.timeout;
    http.max_reply_size = 4 * 1024 * 1024;
    for (const auto& url : ocsp_urls(cert)) {
        OcspRequestPtr req(OCSP_REQUEST_new());
        // On success OCSP_request_add0_id takes ownership of id.
        OCSP_CERTID* id = OCSP_cert_to_id(EVP_sha1(), cert, issuer);
        if (!req || !id || !OCSP_request_add0_id(req.get(), id))
            continue;
        // A null value with length -1 asks OpenSSL for a random nonce of its default length.
        OCSP_request_add1_nonce(req.get(), nullptr, -1);
        unsigned char* der = nullptr;
        const int n = i2d_OCSP_REQUEST(req.get(), &der);
        if (n <= 0)
            continue;
        std::vector<unsigned char> body(der, der + n);
        OPENSSL_free(der);
        try {
            http.headers = {"Content-Type: application/ocsp-request", "Accept: application/ocsp-response"};
            HttpReply reply = http_post(url, body, http);
            if (reply.status != 200) {
                problems += "; OCSP " + url + ": HTTP " + std::to_string(reply.status);
                continue;
            }
            request_der = body;
            ev.ocsp_responses.push_back(std::move(reply.body));
            return ev; // one answering responder is enough
        } catch (const std::exception& e) {
            problems += "; OCSP " + url + ": " + e.what();
        }
    }
    // The CRL requests are plain GETs, so the OCSP headers set in the loop above are removed.
    http.headers.clear();
    for (const auto& url : crl_urls(cert)) {
        try {
            HttpReply reply = http_get(url, http);
            if (reply.status != 200) {
                problems += "; CRL " + url + ": HTTP " + std::to_string(reply.status);
                continue;
            }
            const unsigned char* p = reply.body.data();
            // DER is tried first, then PEM. The failed parse leaves OpenSSL errors, which are
            // cleared below.
            X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(reply.body.size()));
            if (!crl) {
                BioPtr bio(BIO_new_mem_buf(reply.body.data(), static_cast<int>(reply.body.size())));
                crl = PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr);
            }
            openssl_clear_errors();
            if (!crl) {
                problems += "; CRL " + url + ": not a CRL";
                continue;
            }
            // The list is now owned by X509CrlPtr.
            ev.crls.emplace_back(crl);
            return ev;
        } catch (const std::exception& e) {
            problems += "; CRL " + url + ": " + e.what();
        }
    }
    return ev;
}

} // namespace

std::vector<std::string> ocsp_urls(X509* cert) {
    std::vector<std::string> urls;
    // A certificate without the extension yields a null pointer, which the loop condition turns
    // into an empty list.
    auto* aia = static_cast<AUTHORITY_INFO_ACCESS*>(X509_get_ext_d2i(cert, NID_info_access, nullptr, nullptr));
    for (int i = 0; aia && i < sk_ACCESS_DESCRIPTION_num(aia); ++i) {
        ACCESS_DESCRIPTION* ad = sk_ACCESS_DESCRIPTION_value(aia, i);
        if (OBJ_obj2nid(ad->method) == NID_ad_OCSP && ad->location->type == GEN_URI)
            urls.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(ad->location->d.uniformResourceIdentifier)),
                              static_cast<std::size_t>(ASN1_STRING_length(ad->location->d.uniformResourceIdentifier)));
    }
    AUTHORITY_INFO_ACCESS_free(aia);
    return http_only(std::move(urls));
}

std::vector<std::string> crl_urls(X509* cert) {
    std::vector<std::string> urls;
    auto* dps = static_cast<CRL_DIST_POINTS*>(X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr));
    for (int i = 0; dps && i < sk_DIST_POINT_num(dps); ++i) {
        DIST_POINT* dp = sk_DIST_POINT_value(dps, i);
        // Distribution point type 0 is a full name. Relative names are skipped, and so are non-URI
        // names below.
        if (!dp->distpoint || dp->distpoint->type != 0)
            continue;
        GENERAL_NAMES* names = dp->distpoint->name.fullname;
        for (int k = 0; k < sk_GENERAL_NAME_num(names); ++k) {
            GENERAL_NAME* n = sk_GENERAL_NAME_value(names, k);
            if (n->type == GEN_URI)
                urls.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(n->d.uniformResourceIdentifier)),
                                  static_cast<std::size_t>(ASN1_STRING_length(n->d.uniformResourceIdentifier)));
        }
    }
    CRL_DIST_POINTS_free(dps);
    return http_only(std::move(urls));
}

RevocationResult check_revocation(X509* cert, X509* issuer, std::time_t at,
                                  const std::vector<const RevocationEvidence*>& sources,
                                  const std::vector<X509*>& pool, const RevocationPolicy& policy,
                                  OnlineCache& cache) {
    RevocationResult result;
    std::string problems;
    // Records any problem, and returns true only for Good or Revoked after filling the result from
    // that answer.
    auto settle = [&](const Judged& j, const std::string& source, const char* method) {
        if (!j.problem.empty())
            problems += "; " + source + " " + method + ": " + j.problem;
        if (j.answer != Answer::Good && j.answer != Answer::Revoked)
            return false;
        result.state = j.answer == Answer::Revoked ? RevocationState::Revoked : RevocationState::Good;
        result.source = source;
        result.method = method;
        result.produced = j.produced;
        result.revoked_at = j.revoked_at;
        result.revocation_reason = j.reason;
        return true;
    };
    auto consult = [&](const RevocationEvidence& ev, OCSP_REQUEST* request) {
        for (const auto& der : ev.ocsp_responses)
            if (settle(judge_ocsp(der, cert, issuer, at, pool, request), ev.source, "OCSP"))
                return true;
        for (const auto& crl : ev.crls)
            if (settle(judge_crl(crl.get(), cert, issuer, at), ev.source, "CRL"))
                return true;
        return false;
    };
    // Null sources are skipped and the first settling answer wins. A null request means nonces are
    // not checked on stored answers.
    for (const RevocationEvidence* ev : sources)
        if (ev && consult(*ev, nullptr))
            return result;

    // The test uses the filtered http lists, so a certificate with only non-http addresses counts
    // as naming no service and ends NotCheckable.
    const bool names_service = !ocsp_urls(cert).empty() || !crl_urls(cert).empty();
    if (!policy.offline && names_service) {
        const std::string key = sha256_of(cert);
        auto cached = cache.by_certificate.find(key);
        if (cached == cache.by_certificate.end()) {
            std::vector<unsigned char> request_der;
            RevocationEvidence ev = fetch_online(cert, issuer, policy, problems, request_der);
            // The nonce is checked once, on the fresh answer.
            if (!request_der.empty() && !ev.ocsp_responses.empty()) {
                const unsigned char* p = request_der.data();
                OcspRequestPtr req(d2i_OCSP_REQUEST(nullptr, &p, static_cast<long>(request_der.size())));
                const Judged j = judge_ocsp(ev.ocsp_responses.front(), cert, issuer, at, pool, req.get());
                if (j.answer == Answer::None && !j.problem.empty() && j.problem.find("nonce") != std::string::npos)
                    ev.ocsp_responses.clear();
            }
            // Evidence is cached even when empty, so a failed fetch is not repeated for the same
            // certificate within one cache.
            cached = cache.by_certificate.emplace(key, std::move(ev)).first;
        }
        if (consult(cached->second, nullptr))
            return result;
    }
    result.state = names_service ? RevocationState::Unknown : RevocationState::NotCheckable;
    if (!names_service)
        result.detail = "revocation not checkable: the certificate names no revocation service and the document carries no answer";
    else if (policy.offline && problems.empty())
        result.detail = "no revocation answer in the document, and online checks are off";
    else
        result.detail = problems.empty() ? "no revocation answer" : problems.substr(2);
    // Leaves no OpenSSL errors behind for later callers.
    openssl_clear_errors();
    return result;
}

} // namespace pdfsign::verify
