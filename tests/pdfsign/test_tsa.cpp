// RFC 3161 time stamps against a real authority on 127.0.0.1 (`openssl ts
// -reply` behind tests/scripts/tsa_server.py), and the ways one can fail.
#include "pdfsign/crypto/cms.h"
#include "pdfsign/longterm/http.h"
#include "pdfsign/longterm/tsa.h"

#include "test_support.h"
#include "tsa_fixture.h"

#include <gtest/gtest.h>

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::KeyType;
using testsupport::run_command;
using testsupport::shell_quote;
using testsupport::TsaServer;
using namespace std::chrono_literals;

// One-shot SHA-256 over a byte range, written into a zero-initialised digest.
pdfsign::Sha256Digest sha256(const unsigned char* data, std::size_t size) {
    pdfsign::Sha256Digest d{};
    EVP_Digest(data, size, d.data(), nullptr, EVP_sha256(), nullptr);
    return d;
}

// Takes the size from the string, so embedded zero bytes are hashed too.
pdfsign::Sha256Digest sha256(const std::string& bytes) {
    return sha256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Lowercase hex, high nibble first: 0xA5 gives "a5". This is the form passed to openssl ts
// -digest, and it makes failed digest comparisons readable.
std::string hex(const pdfsign::Sha256Digest& d) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : d) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string as_string(const std::vector<unsigned char>& v) { return std::string(v.begin(), v.end()); }

// cms owns the parsed ContentInfo. si points into it and is valid only while cms lives.
struct SignedParts {
    pdfsign::CmsPtr cms;
    CMS_SignerInfo* si = nullptr;
    pdfsign::Sha256Digest signature_hash{}; // SHA-256 of the signature value's content octets
    std::vector<unsigned char> token;       // DER of the embedded token, empty if none
};

// A DER that does not parse returns with a null cms, a null si and an empty token. The callers
// ASSERT on cms or the token before using the rest.
SignedParts dissect(const std::vector<unsigned char>& der) {
    SignedParts parts;
    const unsigned char* p = der.data();
    parts.cms.reset(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    if (!parts.cms)
        return parts;
    // Only the first SignerInfo is inspected.
    parts.si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(parts.cms.get()), 0);
    const ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(parts.si);
    // Hashes the content octets of the signature value. This is the value a signature time-stamp
    // token's imprint is compared against.
    parts.signature_hash = sha256(ASN1_STRING_get0_data(sig), static_cast<std::size_t>(ASN1_STRING_length(sig)));
    // -1 starts the search at the first unsigned attribute. A negative result means no token is
    // present and the token stays empty.
    const int loc = CMS_unsigned_get_attr_by_NID(parts.si, NID_id_smime_aa_timeStampToken, -1);
    if (loc >= 0) {
        const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(parts.si, loc), 0);
        // The token is a DER SEQUENCE. The attribute's sequence holds its complete encoding, which
        // is copied out byte for byte.
        if (value && value->type == V_ASN1_SEQUENCE)
            parts.token.assign(value->value.sequence->data,
                               value->value.sequence->data + value->value.sequence->length);
    }
    return parts;
}

// Reads the token as PKCS#7 and takes out its TSTInfo. If either step fails, the digest stays all
// zero and will not match a real SHA-256.
pdfsign::Sha256Digest token_imprint(const std::vector<unsigned char>& token) {
    const unsigned char* p = token.data();
    std::unique_ptr<PKCS7, pdfsign::OsslDeleter<PKCS7, PKCS7_free>> pkcs7(
        d2i_PKCS7(nullptr, &p, static_cast<long>(token.size())));
    std::unique_ptr<TS_TST_INFO, pdfsign::OsslDeleter<TS_TST_INFO, TS_TST_INFO_free>> tst(
        pkcs7 ? PKCS7_to_TS_TST_INFO(pkcs7.get()) : nullptr);
    pdfsign::Sha256Digest out{};
    if (!tst)
        return out;
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(tst.get());
    EXPECT_EQ(OBJ_obj2nid(TS_MSG_IMPRINT_get_algo(imprint)->algorithm), NID_sha256);
    const ASN1_OCTET_STRING* msg = TS_MSG_IMPRINT_get_msg(imprint);
    // Copies the imprint only when it is exactly 32 bytes. Any other length leaves zeros, so the
    // caller's comparison fails.
    if (ASN1_STRING_length(msg) == 32)
        std::copy_n(ASN1_STRING_get0_data(msg), 32, out.begin());
    return out;
}

// Runs the signing test once for each key type named in the instantiation below.
class TsaSign : public ::testing::TestWithParam<KeyType> {};

TEST_P(TsaSign, EmbedsAVerifiedTokenOverTheSignatureValue) {
    const auto& pki = testsupport::test_pki(GetParam());
    const auto credential = testsupport::load_credential(pki);
    TsaServer tsa;
    const std::string data = "signed bytes\r\n\x00\xff";

    pdfsign::CmsOptions options;
    options.tsa_url = tsa.url();
    options.tsa_timeout = 20s;
    const auto der = pdfsign::sign_digest(credential, sha256(data), options);

    const SignedParts parts = dissect(der);
    ASSERT_TRUE(parts.cms);
    ASSERT_FALSE(parts.token.empty()) << "no id-aa-signatureTimeStampToken";
    // The token must be made over the hash of this signature's value, not over the signed data.
    EXPECT_EQ(hex(token_imprint(parts.token)), hex(parts.signature_hash));
    // With a time stamp requested, no signingTime attribute may be signed. -1 means the attribute
    // was not found.
    EXPECT_EQ(CMS_signed_get_attr_by_NID(parts.si, NID_pkcs9_signingTime, -1), -1);

    testsupport::TempDir dir;
    testsupport::write_file(dir / "sig.der", as_string(der));
    testsupport::write_file(dir / "data.bin", data);
    testsupport::write_file(dir / "token.der", as_string(parts.token));

    // The token verifies up to the authority's root, over this signature's hash.
    const auto ts = run_command("openssl ts -verify -token_in -in " + shell_quote((dir / "token.der").string()) +
                                " -digest " + hex(parts.signature_hash) + " -CAfile " +
                                shell_quote(testsupport::tsa_pki().ca_cert.string()));
    EXPECT_EQ(ts.exit_code, 0) << ts.out << ts.err;
    // ... and not over another one: the oracle can fail.
    const auto other = run_command("openssl ts -verify -token_in -in " +
                                   shell_quote((dir / "token.der").string()) + " -digest " +
                                   hex(sha256("another signature")) + " -CAfile " +
                                   shell_quote(testsupport::tsa_pki().ca_cert.string()));
    EXPECT_NE(other.exit_code, 0);

    // The unsigned attribute leaves the CMS signature itself intact.
    const auto cms = run_command("openssl cms -verify -binary -inform DER -in " +
                                 shell_quote((dir / "sig.der").string()) + " -content " +
                                 shell_quote((dir / "data.bin").string()) + " -CAfile " +
                                 shell_quote(pki.root_cert.string()) + " -purpose any -out /dev/null");
    EXPECT_EQ(cms.exit_code, 0) << cms.err;

    // The size estimate with the flag set must leave room for the signature just produced with a
    // real token.
    EXPECT_GE(pdfsign::estimate_cms_size(credential, true), der.size());
}

// The suffixes Rsa2048 and EcP256 become part of the parameterised test names.
INSTANTIATE_TEST_SUITE_P(Keys, TsaSign, ::testing::Values(KeyType::Rsa2048, KeyType::EcP256),
                         [](const auto& param_info) {
                             return std::string(param_info.param == KeyType::Rsa2048 ? "Rsa2048" : "EcP256");
                         });

TEST(TsaClient, FetchesATokenForTheGivenImprint) {
    TsaServer tsa;
    const auto imprint = sha256("imprint");
    const auto token = pdfsign::fetch_timestamp_token(tsa.url(), imprint, 20s);
    EXPECT_EQ(hex(token_imprint(token)), hex(imprint));
    // Each request has its own nonce, so two tokens differ.
    EXPECT_NE(pdfsign::fetch_timestamp_token(tsa.url(), imprint, 20s), token);
}

// name becomes the parameterised test's suffix. mode selects how the local authority misbehaves.
struct FailureCase {
    const char* name;
    TsaServer::Mode mode;
    const char* expected; // part of the message
};

class TsaFailure : public ::testing::TestWithParam<FailureCase> {};

// Every misbehaving authority must make sign_digest throw, never return a signature. The message
// must begin with "Time-stamp authority " and contain the case's fragment.
TEST_P(TsaFailure, ThrowsAReadableErrorAndEmbedsNothing) {
    const auto credential = testsupport::load_credential(testsupport::test_pki(KeyType::EcP256));
    TsaServer tsa(GetParam().mode);
    pdfsign::CmsOptions options;
    options.tsa_url = tsa.url();
    options.tsa_timeout = 20s;
    try {
        pdfsign::sign_digest(credential, sha256("x"), options);
        FAIL() << "signed despite a bad time-stamp authority";
    } catch (const pdfsign::Error& e) {
        const std::string message = e.what();
        // rfind with position 0 only matches at the start, so this is a prefix check.
        EXPECT_EQ(message.rfind("Time-stamp authority ", 0), 0u) << message;
        EXPECT_NE(message.find(GetParam().expected), std::string::npos) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TsaFailure,
    ::testing::Values(
        FailureCase{"Garbage", TsaServer::Mode::Garbage, "not a time-stamp response"},
        FailureCase{"Http500", TsaServer::Mode::Http500, "Time-stamp authority answered HTTP 500"},
        FailureCase{"WrongImprint", TsaServer::Mode::WrongImprint,
                    "answered with a token for another signature (imprint mismatch)"},
        FailureCase{"WrongNonce", TsaServer::Mode::WrongNonce, "nonce mismatch"},
        FailureCase{"BadSignature", TsaServer::Mode::BadSignature, "token whose signature does not verify"},
        FailureCase{"Huge", TsaServer::Mode::Huge, "answered with far too much data"},
        FailureCase{"Reject", TsaServer::Mode::Reject,
                    "refused the request: unsupported hash algorithm (unrecognized or unsupported "
                    "algorithm)"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(TsaClient, FollowsARedirectWithThePost) {
    TsaServer tsa(TsaServer::Mode::Redirect);
    const auto imprint = sha256("redirected");
    // The token still carries the requested imprint, so the POST body reached the server behind
    // the redirect.
    EXPECT_EQ(hex(token_imprint(pdfsign::fetch_timestamp_token(tsa.url(), imprint, 20s))), hex(imprint));
}

TEST(TsaClient, ReportsADeadPort) {
    const std::string url = "http://127.0.0.1:" + std::to_string(testsupport::dead_port()) + "/";
    try {
        pdfsign::fetch_timestamp_token(url, sha256("x"), 10s);
        FAIL() << "a dead port answered";
    } catch (const pdfsign::Error& e) {
        const std::string message = e.what();
        // The message starts with the URL and libcurl's one-line reason for the failed connection.
        EXPECT_EQ(message.rfind("Time-stamp authority " + url + " could not be reached: Couldn't connect to server", 0),
                  0u)
            << message;
        // libcurl's detail names the port; its one-line summary does not.
        EXPECT_NE(message.find("port " + url.substr(url.rfind(':') + 1, url.size() - url.rfind(':') - 2)),
                  std::string::npos)
            << message;
        // The whole error stays on one line.
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        EXPECT_EQ(e.kind(), pdfsign::ErrorKind::TsaUnreachable);
    }
}

// A server that never answers must fail within a one-second timeout, and the error kind must be
// TsaTimeout, not TsaUnreachable.
TEST(TsaClient, GivesUpAfterTheTimeout) {
    TsaServer tsa(TsaServer::Mode::Hang);
    try {
        pdfsign::fetch_timestamp_token(tsa.url(), sha256("x"), 1s);
        FAIL() << "a silent server answered";
    } catch (const pdfsign::Error& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("could not be reached: Timeout was reached"), std::string::npos) << message;
        EXPECT_EQ(e.kind(), pdfsign::ErrorKind::TsaTimeout);
    }
}

// Sets environment variables for one test and puts the old values back.
class EnvOverride {
  public:
    // Records the previous value, or nullopt if the variable was unset, before changing it. A null
    // value unsets the variable.
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvOverride() {
        // Restores in reverse order, so a variable set twice ends with the value it had before the
        // first set.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(TsaClient, GoesThroughTheProxyFromTheEnvironment) {
    TsaServer proxy; // answers absolute-URL requests like a proxy would
    EnvOverride env;
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    // Only a proxy variable is set. Both spellings of no_proxy are cleared, so no exemption lets
    // the request bypass the proxy.
    env.set("http_proxy", proxy_url.c_str());
    env.set("no_proxy", nullptr);
    env.set("NO_PROXY", nullptr);
    // .invalid never resolves: only a proxy can deliver this request.
    const auto imprint = sha256("via proxy");
    const auto token = pdfsign::fetch_timestamp_token("http://tsa.invalid/", imprint, 20s);
    EXPECT_EQ(hex(token_imprint(token)), hex(imprint));
}

TEST(TsaClient, RefusesOtherSchemes) {
    // A file: URL must be refused before anything is read.
    EXPECT_THROW(pdfsign::fetch_timestamp_token("file:///etc/passwd", sha256("x"), 5s), pdfsign::Error);
}

TEST(TsaClient, ReportsWhyATlsConnectionFailed) {
    // The authority answers over TLS with a certificate no trust store holds.
    TsaServer tsa(TsaServer::Mode::Tls); // a certificate nobody trusts
    ASSERT_EQ(tsa.url().rfind("https://", 0), 0u);
    try {
        pdfsign::fetch_timestamp_token(tsa.url(), sha256("x"), 20s);
        FAIL() << "trusted a self-signed certificate";
    } catch (const pdfsign::Error& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find(" could not be reached: "), std::string::npos) << message;
        // libcurl's reason for the TLS failure must reach the message after the generic "could not
        // be reached" part.
        EXPECT_NE(message.find("SSL certificate problem"), std::string::npos) << message;
    }
}

TEST(TsaClient, AnHttpsRequestIsNeverRedirectedInTheClear) {
    struct Case {
        const char* url;
        const char* protocols;
    };
    // The scheme decides, case-insensitively: https URLs allow only https redirects, while http
    // URLs allow both. A host name containing "https" does not count.
    for (const Case& c : {Case{"https://tsa.example/", "https"}, Case{"HTTPS://tsa.example/", "https"},
                          Case{"Https://tsa.example:8443/x", "https"}, Case{"http://tsa.example/", "http,https"},
                          Case{"http://https.example/", "http,https"}})
        EXPECT_STREQ(pdfsign::redirect_protocols(c.url), c.protocols) << c.url;
}

// ---------------------------------------------------------------------------
// The token's time

std::string time_error(std::time_t gen_time, std::time_t now, X509* cert = nullptr) {
    // Returns an empty string when the time is accepted, or the error text when it is not.
    try {
        pdfsign::check_timestamp_time(gen_time, now, cert);
    } catch (const pdfsign::Error& e) {
        return e.what();
    }
    return {};
}

TEST(TsaTime, AllowsADayEitherWayOfTheLocalClock) {
    const std::time_t now = 1780315200; // 2026-06-01 12:00:00 UTC
    const std::time_t hour = 3600;
    // Offsets of exactly a day either way are still accepted, so the tolerance is inclusive.
    for (const std::time_t offset : {std::time_t{0}, -2 * hour, 2 * hour, -24 * hour, 24 * hour})
        EXPECT_EQ(time_error(now + offset, now), "") << offset;
    // One second past a day, in either direction, is refused. Far-off offsets are refused the same
    // way.
    for (const std::time_t offset : {-24 * hour - 1, 24 * hour + 1, -400 * 24 * hour, 30 * 24 * hour})
        EXPECT_NE(time_error(now + offset, now).find("far from this computer's clock"), std::string::npos)
            << offset;
    // The message gives the token's time in UTC.
    EXPECT_EQ(time_error(978307200, now), // 2001-01-01
              "Time-stamp authority answered with a time far from this computer's clock (2001-01-01 00:00:00 UTC)");
}

TEST(TsaTime, MustFallWithinTheSigningCertificatesValidity) {
    const auto& pki = testsupport::test_pki(KeyType::EcP256);
    testsupport::TempDir dir;
    testsupport::CertificateRequest request;
    request.common_name = "Short Lived";
    request.start_date = "20260601000000Z";
    request.end_date = "20260602000000Z";
    const pdfsign::X509Ptr cert = testsupport::read_certificate(testsupport::issue_certificate(pki, dir.path(), request));
    ASSERT_TRUE(cert);

    const std::time_t start = 1780272000; // 2026-06-01 00:00:00 UTC
    const std::time_t end = start + 24 * 3600;
    // A time inside the certificate's one-day validity is accepted.
    EXPECT_EQ(time_error(start + 3600, start + 3600, cert.get()), "");
    // A time exactly at notAfter is accepted, so the bound is inclusive.
    EXPECT_EQ(time_error(end, end, cert.get()), "");
    // A minute after notAfter is refused. The message names the certificate's common name and both
    // ends of its validity, even though the local clock is at notAfter.
    const std::string after = time_error(end + 60, end, cert.get());
    EXPECT_EQ(after, "Time-stamp authority answered with a time (2026-06-02 00:01:00 UTC) outside the validity "
                     "of the certificate \"Short Lived\" (2026-06-01 00:00:00 UTC to 2026-06-02 00:00:00 UTC)");
    // A time before notBefore is refused as well.
    EXPECT_NE(time_error(start - 60, start, cert.get()).find("outside the validity"), std::string::npos);
}

TEST(TsaTime, RefusesATokenWithAForgedTime) {
    const auto imprint = sha256("forged time");
    {
        testsupport::FixedClockTsa tsa(978307200); // 2001-01-01 00:00:00 UTC
        try {
            pdfsign::fetch_timestamp_token(tsa.url(), imprint, 20s);
            FAIL() << "accepted a token from 2001";
        } catch (const pdfsign::Error& e) {
            EXPECT_EQ(std::string(e.what()), "Time-stamp authority answered with a time far from this "
                                             "computer's clock (2001-01-01 00:00:00 UTC)");
        }
        // The authority answered exactly once. The token was fetched and then refused for its
        // time, not lost on the connection.
        EXPECT_EQ(tsa.answered(), 1);
    }
    {
        // Three days ahead is beyond the one-day tolerance.
        testsupport::FixedClockTsa tsa(std::time(nullptr) + 3 * 24 * 3600);
        EXPECT_THROW(pdfsign::fetch_timestamp_token(tsa.url(), imprint, 20s), pdfsign::Error);
    }
}

TEST(TsaTime, AcceptsAnAuthorityWhoseClockIsALittleOff) {
    const auto imprint = sha256("slightly off");
    // Two hours behind and five minutes ahead are both within tolerance, and the token's imprint
    // must still match.
    for (const std::time_t offset : {-2 * 3600, 5 * 60}) {
        testsupport::FixedClockTsa tsa(std::time(nullptr) + offset);
        std::vector<unsigned char> token;
        ASSERT_NO_THROW(token = pdfsign::fetch_timestamp_token(tsa.url(), imprint, 20s)) << offset;
        EXPECT_EQ(hex(token_imprint(token)), hex(imprint));
    }
}

// The certificate is valid now, but the authority's time (within the day's
// tolerance) is after it expired: the time stamp would prove nothing.
TEST(TsaTime, SignDigestRefusesATimeAfterTheCertificateExpired) {
    const auto& pki = testsupport::test_pki(KeyType::EcP256);
    testsupport::TempDir dir;
    testsupport::CertificateRequest request;
    request.common_name = "Expiring Signer";
    // The certificate expires an hour from now.
    request.end_date = testsupport::openssl_ca_date(std::time(nullptr) + 3600);
    auto credential = testsupport::load_credential(pki);
    credential.certificate = testsupport::read_certificate(testsupport::issue_certificate(pki, dir.path(), request));
    ASSERT_TRUE(credential.certificate);

    // Two hours ahead is within the clock tolerance but past the certificate's end, so sign_digest
    // must refuse it.
    testsupport::FixedClockTsa tsa(std::time(nullptr) + 2 * 3600);
    pdfsign::CmsOptions options;
    options.tsa_url = tsa.url();
    options.tsa_timeout = 20s;
    try {
        pdfsign::sign_digest(credential, sha256("x"), options);
        FAIL() << "time-stamped after the certificate expired";
    } catch (const pdfsign::Error& e) {
        EXPECT_NE(std::string(e.what()).find("outside the validity of the certificate \"Expiring Signer\""),
                  std::string::npos)
            << e.what();
    }
    // The same certificate with an authority on time signs.
    testsupport::FixedClockTsa on_time(std::time(nullptr));
    options.tsa_url = on_time.url();
    EXPECT_FALSE(dissect(pdfsign::sign_digest(credential, sha256("x"), options)).token.empty());
}

} // namespace
