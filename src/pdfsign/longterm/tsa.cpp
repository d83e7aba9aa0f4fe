/*
 * Asks an RFC 3161 time-stamp authority for a token and checks the answer strictly before
 * returning it. fetch_timestamp_token builds the request with make_request, refuses to send a
 * password where basic_auth_allowed() forbids it, POSTs the DER through http_post, and turns
 * transport errors and HTTP statuses into ErrorKinds. check_reply then parses the TimeStampResp
 * and requires a granted status, a SHA-256 imprint and a nonce equal to the request's, and
 * OpenSSL's own request check to pass. It hands the re-encoded token to verify_token_signature and
 * only then to check_timestamp_time. The Request keeps its TS_REQ alive so these comparisons can
 * read from it.
 */
#include "pdfsign/longterm/tsa.h"

#include "pdfsign/crypto/cms.h"
#include "pdfsign/longterm/http.h"

#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>

namespace pdfsign {

namespace {

using TsReqPtr = std::unique_ptr<TS_REQ, OsslDeleter<TS_REQ, TS_REQ_free>>;
using TsRespPtr = std::unique_ptr<TS_RESP, OsslDeleter<TS_RESP, TS_RESP_free>>;
using TsMsgImprintPtr = std::unique_ptr<TS_MSG_IMPRINT, OsslDeleter<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>>;
using TsVerifyCtxPtr = std::unique_ptr<TS_VERIFY_CTX, OsslDeleter<TS_VERIFY_CTX, TS_VERIFY_CTX_free>>;
using X509AlgorPtr = std::unique_ptr<X509_ALGOR, OsslDeleter<X509_ALGOR, X509_ALGOR_free>>;
using Asn1IntegerPtr = std::unique_ptr<ASN1_INTEGER, OsslDeleter<ASN1_INTEGER, ASN1_INTEGER_free>>;

// The stack is ours, the certificates in it belong to the CMS structure.
struct X509StackShallowFree {
    // Frees only the stack, because the certificates in it stay owned by the CMS structure.
    void operator()(STACK_OF(X509) * s) const noexcept { sk_X509_free(s); }
};
using X509StackView = std::unique_ptr<STACK_OF(X509), X509StackShallowFree>;

// Messages about the authority's answer begin with this, as the header promises callers.
constexpr const char* kPrefix = "Time-stamp authority";

// Used for local OpenSSL failures such as allocation or encoding, not for anything the authority
// sent.
[[noreturn]] void fail_internal(const std::string& what) { throw_openssl_error(what); }

// The parsed request is kept next to its DER because check_reply reads the sent nonce from it and
// builds OpenSSL's verify context from it.
struct Request {
    TsReqPtr req;
    std::vector<unsigned char> der;
};

Request make_request(const Sha256Digest& imprint) {
    Request out;
    out.req.reset(TS_REQ_new());
    // The TS setters below store copies of msg, alg and nonce, so these local owners free their
    // own objects while the request keeps its copies.
    TsMsgImprintPtr msg(TS_MSG_IMPRINT_new());
    X509AlgorPtr alg(X509_ALGOR_new());
    Asn1IntegerPtr nonce(ASN1_INTEGER_new());
    if (!out.req || !msg || !alg || !nonce)
        fail_internal("Could not build the time-stamp request");

    // A positive 63-bit nonce: large enough to be unique, and its DER never
    // needs a leading zero byte some authorities mishandle.
    std::uint64_t value = 0;
    // The nonce comes from OpenSSL's CSPRNG, and a failure to get random bytes ends the request
    // rather than sending a guessable nonce.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
        fail_internal("Could not make a nonce for the time-stamp request");
    // Clearing the top bit keeps the integer positive within 8 content bytes: 0xFFFFFFFFFFFFFFFF
    // becomes 0x7FFFFFFFFFFFFFFF, so DER adds no leading 0x00 byte.
    value &= 0x7FFFFFFFFFFFFFFFULL;
    // A zero nonce is replaced so the nonce sent is always positive.
    if (value == 0)
        value = 1;

    X509_ALGOR_set_md(alg.get(), EVP_sha256());
    // certReq is set so that the token carries the authority's certificate, which
    // verify_token_signature needs because it has no certificates of its own to verify against.
    if (TS_REQ_set_version(out.req.get(), 1) != 1 || TS_MSG_IMPRINT_set_algo(msg.get(), alg.get()) != 1 ||
        TS_MSG_IMPRINT_set_msg(msg.get(), const_cast<unsigned char*>(imprint.data()),
                               static_cast<int>(imprint.size())) != 1 ||
        TS_REQ_set_msg_imprint(out.req.get(), msg.get()) != 1 ||
        ASN1_INTEGER_set_uint64(nonce.get(), value) != 1 || TS_REQ_set_nonce(out.req.get(), nonce.get()) != 1 ||
        TS_REQ_set_cert_req(out.req.get(), 1) != 1)
        fail_internal("Could not build the time-stamp request");

    unsigned char* raw = nullptr;
    const int len = i2d_TS_REQ(out.req.get(), &raw);
    // raw is put in OsslBytes before the length check that may throw.
    OsslBytes der(raw);
    if (len <= 0)
        fail_internal("Could not encode the time-stamp request");
    out.der.assign(der.get(), der.get() + len);
    return out;
}

// Names for PKIStatus values 2 to 5. 0 and 1 (granted) never reach here because check_reply
// accepts them, and any other value is shown as a number.
std::string status_name(long status) {
    switch (status) {
    case 2: return "rejection";
    case 3: return "waiting";
    case 4: return "revocation warning";
    case 5: return "revocation notification";
    default: return "status " + std::to_string(status);
    }
}

// PKIFailureInfo bits (RFC 3161 section 2.4.2).
std::string failure_names(const ASN1_BIT_STRING* bits) {
    // A null bit string yields an empty text, which makes refusal_text fall back to the status
    // name.
    if (!bits)
        return {};
    // Only these bits are named and others are ignored. With bits 2 and 25 set the result is "bad
    // request, system failure".
    static const std::pair<int, const char*> names[] = {
        {0, "unrecognized or unsupported algorithm"},
        {2, "bad request"},
        {5, "bad data format"},
        {14, "time source not available"},
        {15, "policy not supported"},
        {16, "extension not supported"},
        {17, "additional information not available"},
        {25, "system failure"},
    };
    std::string out;
    for (const auto& [bit, name] : names) {
        if (ASN1_BIT_STRING_get_bit(bits, bit)) {
            if (!out.empty())
                out += ", ";
            out += name;
        }
    }
    return out;
}

// Prefers the authority's own texts, joined with "; ", and adds the failure names in parentheses.
// Example: text "no such policy" with bit 15 gives "no such policy (policy not supported)".
// Without text it uses the failure names, and with neither it uses the status name.
std::string refusal_text(const TS_STATUS_INFO* info, long status) {
    std::string text;
    if (const STACK_OF(ASN1_UTF8STRING)* strings = TS_STATUS_INFO_get0_text(info)) {
        for (int i = 0; i < sk_ASN1_UTF8STRING_num(strings); ++i) {
            const ASN1_UTF8STRING* s = sk_ASN1_UTF8STRING_value(strings, i);
            if (!text.empty())
                text += "; ";
            text.append(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                        static_cast<std::size_t>(ASN1_STRING_length(s)));
        }
    }
    const std::string failures = failure_names(TS_STATUS_INFO_get0_failure_info(info));
    if (text.empty())
        return failures.empty() ? status_name(status) : failures;
    return failures.empty() ? text : text + " (" + failures + ")";
}

// Checks the token's own signature against the certificate it carries. We
// hold no store of authority roots, so the chain itself stays unchecked; what
// this proves is that the token was not altered and that its signer is a
// time-stamping certificate.
void verify_token_signature(const std::vector<unsigned char>& token_der) {
    // The DER is read as a CMS ContentInfo, since the token is one.
    const unsigned char* p = token_der.data();
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(token_der.size())));
    X509StorePtr store(X509_STORE_new());
    if (!cms || !store)
        fail_internal("Could not read the time-stamp token");
    // The store is empty and CMS_NO_SIGNER_CERT_VERIFY skips the chain, so only the signature is
    // checked, against the certificate inside the token. CMS_BINARY keeps the content bytes from
    // any text conversion.
    if (CMS_verify(cms.get(), nullptr, store.get(), nullptr, nullptr,
                   CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1)
        throw Error(ErrorKind::TsaFailed, std::string(kPrefix) + " answered with a token whose signature does not verify (" +
                    openssl_error_text("bad signature") + ")");
    X509StackView signers(CMS_get0_signers(cms.get()));
    // Exactly one signer is required, so that the usage check below applies to the certificate
    // that actually signed.
    if (!signers || sk_X509_num(signers.get()) != 1)
        throw Error(ErrorKind::TsaFailed, std::string(kPrefix) + " answered with a token that has no single signer");
    X509* signer = sk_X509_value(signers.get(), 0);
    // EXFLAG_XKUSAGE is checked first because without an extended key usage extension the usage
    // bits mean nothing here. The signer must list timeStamping.
    if ((X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) == 0 ||
        (X509_get_extended_key_usage(signer) & XKU_TIMESTAMP) == 0)
        throw Error(ErrorKind::TsaFailed, std::string(kPrefix) +
                    " answered with a token signed by a certificate not meant for time-stamping");
}

std::vector<unsigned char> check_reply(const Request& request, const Sha256Digest& imprint,
                                       const std::vector<unsigned char>& body, X509* signer_certificate) {
    const unsigned char* p = body.data();
    TsRespPtr resp(d2i_TS_RESP(nullptr, &p, static_cast<long>(body.size())));
    // Trailing bytes after the response count as not a response.
    if (!resp || p != body.data() + body.size())
        throw Error(ErrorKind::TsaFailed, std::string(kPrefix) + " answered with data that is not a time-stamp response");

    const TS_STATUS_INFO* info = TS_RESP_get_status_info(resp.get());
    const long status = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(info));
    // Only granted (0) and grantedWithMods (1) go on, and every other status throws with the
    // authority's reasons.
    if (status != 0 && status != 1)
        throw Error(ErrorKind::TsaFailed, std::string(kPrefix) + " refused the request: " + refusal_text(info, status));

    PKCS7* token = TS_RESP_get_token(resp.get());
    TS_TST_INFO* tst = TS_RESP_get_tst_info(resp.get());
    if (!token || !tst)
        throw Error(ErrorKind::TsaFailed, std::string(kPrefix) + " granted the request but sent no token");

    TS_MSG_IMPRINT* got = TS_TST_INFO_get_msg_imprint(tst);
    const X509_ALGOR* got_alg = TS_MSG_IMPRINT_get_algo(got);
    const ASN1_OCTET_STRING* got_msg = TS_MSG_IMPRINT_get_msg(got);
    // The algorithm must be SHA-256 and the hash bytes must be equal, length first, so a token
    // over another digest or another document is refused.
    if (!got_alg || OBJ_obj2nid(got_alg->algorithm) != NID_sha256 || !got_msg ||
        ASN1_STRING_length(got_msg) != static_cast<int>(imprint.size()) ||
        std::memcmp(ASN1_STRING_get0_data(got_msg), imprint.data(), imprint.size()) != 0)
        throw Error(ErrorKind::TsaFailed, std::string(kPrefix) +
                    " answered with a token for another signature (imprint mismatch)");

    const ASN1_INTEGER* sent_nonce = TS_REQ_get_nonce(request.req.get());
    const ASN1_INTEGER* got_nonce = TS_TST_INFO_get_nonce(tst);
    // A token without a nonce is refused as well, because the request always sends one.
    if (!got_nonce || ASN1_INTEGER_cmp(sent_nonce, got_nonce) != 0)
        throw Error(ErrorKind::TsaFailed, std::string(kPrefix) + " answered with a token for another request (nonce mismatch)");

    // OpenSSL's own checks of version, imprint and nonce, as a second opinion.
    // TS_VFY_SIGNER would need the verified signer (from TS_VFY_SIGNATURE,
    // which wants an authority root store); the signature is checked below.
    TsVerifyCtxPtr ctx(TS_REQ_to_TS_VERIFY_CTX(request.req.get(), nullptr));
    if (!ctx)
        fail_internal("Could not check the time-stamp response");
    // Only version, imprint and nonce are checked, as the existing comment explains.
    TS_VERIFY_CTX_set_flags(ctx.get(), TS_VFY_VERSION | TS_VFY_IMPRINT | TS_VFY_NONCE);
    if (TS_RESP_verify_response(ctx.get(), resp.get()) != 1)
        throw Error(ErrorKind::TsaFailed, std::string(kPrefix) + " answered with a token that does not match the request (" +
                    openssl_error_text("verification failed") + ")");

    // genTime is read before re-encoding so that an unreadable time fails early. It is judged only
    // after the signature check below.
    const auto gen_time = asn1_time_to_time_t(TS_TST_INFO_get_time(tst));
    if (!gen_time)
        throw Error(ErrorKind::TsaFailed, std::string(kPrefix) + " answered with a token whose time cannot be read");

    unsigned char* raw = nullptr;
    // The token is re-encoded from the parsed response, so the bytes returned are exactly what was
    // verified.
    const int len = i2d_PKCS7(token, &raw);
    OsslBytes der(raw);
    if (len <= 0)
        fail_internal("Could not encode the time-stamp token");
    std::vector<unsigned char> token_der(der.get(), der.get() + len);
    verify_token_signature(token_der);
    // Only a time under a signature that verifies is worth judging.
    check_timestamp_time(*gen_time, std::time(nullptr), signer_certificate);
    return token_der;
}

} // namespace

void check_timestamp_time(std::time_t gen_time, std::time_t now, X509* signer_certificate) {
    // The tolerance of 24 hours becomes 86400 seconds.
    const auto tolerance = std::chrono::duration_cast<std::chrono::seconds>(TIMESTAMP_CLOCK_TOLERANCE).count();
    // The distance is computed as an absolute difference in either direction. genTime 90000 s
    // ahead of now gives 90000, which is more than 86400 and throws. A clock 3600 s behind passes.
    const auto distance = gen_time > now ? gen_time - now : now - gen_time;
    if (distance > tolerance)
        throw Error(ErrorKind::TsaFailed, std::string(kPrefix) + " answered with a time far from this computer's clock (" +
                    utc_text(gen_time) + ")");
    // Without a certificate only the clock check applies.
    if (!signer_certificate)
        return;
    const auto not_before = asn1_time_to_time_t(X509_get0_notBefore(signer_certificate));
    const auto not_after = asn1_time_to_time_t(X509_get0_notAfter(signer_certificate));
    // An unreadable notBefore or notAfter also throws, and the message then omits the validity
    // range.
    if (!not_before || !not_after || gen_time < *not_before || gen_time > *not_after)
        throw Error(ErrorKind::TsaFailed, std::string(kPrefix) + " answered with a time (" + utc_text(gen_time) +
                    ") outside the validity of the certificate \"" +
                    certificate_display_name(signer_certificate) + "\"" +
                    (not_before && not_after
                         ? " (" + utc_text(*not_before) + " to " + utc_text(*not_after) + ")"
                         : std::string()));
}

std::vector<unsigned char> fetch_timestamp_token(const std::string& url, const Sha256Digest& imprint,
                                                 std::chrono::seconds timeout, X509* signer_certificate,
                                                 const TsaAccount& account) {
    // Errors are cleared so that openssl_error_text later reports only what this exchange left
    // behind.
    ensure_openssl_providers();
    openssl_clear_errors();
    const Request request = make_request(imprint);

    HttpPostOptions http;
    http.headers = {"Content-Type: application/timestamp-query", "Accept: application/timestamp-reply"};
    http.timeout = timeout;
    http.user = account.user;
    http.password = account.password;
    // Credentials are checked against the URL before anything is sent, so a password never reaches
    // a plain http address other than 127.0.0.1.
    if (!account.user.empty() && !basic_auth_allowed(url))
        throw Error(ErrorKind::TsaAuthentication,
                    std::string(kPrefix) + " " + url + " is not https: a password is never sent in the clear");
    HttpReply reply;
    try {
        reply = http_post(url, request.der, http);
    } catch (const HttpReplyTooLarge& e) {
        throw Error(ErrorKind::TsaFailed, std::string(kPrefix) + " answered with far too much data (" + e.what() + ")");
    } catch (const HttpTimeout& e) {
        throw Error(ErrorKind::TsaTimeout, std::string(kPrefix) + " " + url + " could not be reached: " + e.what());
    } catch (const HttpError& e) {
        throw Error(ErrorKind::TsaUnreachable, std::string(kPrefix) + " " + url + " could not be reached: " + e.what());
    }
    secure_wipe(http.password);
    // 401 and 403 become authentication errors whose text depends on whether a user was given at
    // all.
    if (reply.status == 401 || reply.status == 403)
        throw Error(ErrorKind::TsaAuthentication,
                    std::string(kPrefix) + " " + url +
                        (account.user.empty() ? " requires a user name and password (HTTP "
                                              : " refused the user name or password (HTTP ") +
                        std::to_string(reply.status) + ")");
    // Any other status, redirects that were not followed included, ends the request. Only 200
    // reaches check_reply.
    if (reply.status != 200)
        throw Error(ErrorKind::TsaFailed, std::string(kPrefix) + " answered HTTP " + std::to_string(reply.status));
    // The reply's Content-Type is not checked: some authorities send a wrong
    // one, and the DER is checked strictly anyway.
    return check_reply(request, imprint, reply.body, signer_certificate);
}

} // namespace pdfsign
