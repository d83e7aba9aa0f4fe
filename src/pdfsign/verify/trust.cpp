/*
 * Builds the trust anchors into an OpenSSL certificate store, turns certificates into report
 * entries, and judges a leaf's chain against the anchors at a given time. TrustAnchors is built
 * once, either from user files plus the system roots or from a fixed certificate list with one
 * source name. build_chain then verifies against that store, marks a chain trusted, without an
 * anchor, or broken, and names where its anchor came from. describe_certificate only reads the
 * certificate it is given.
 */
#include "pdfsign/verify/trust.h"

#include "pdfsign/crypto/cms.h"
#ifdef __APPLE__
#include "pdfsign/verify/macos/system_anchors.h"
#endif

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace pdfsign::verify {

namespace {

// Frees the stack and drops a reference to each certificate in it; used for chains returned by
// X509_STORE_CTX_get1_chain, which takes a reference per entry.
void free_x509_stack(STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }
// Frees only the stack: the pool certificates pushed into it stay owned by the caller.
void free_x509_stack_shallow(STACK_OF(X509) * s) { sk_X509_free(s); }
using X509StackPtr = std::unique_ptr<STACK_OF(X509), OsslDeleter<STACK_OF(X509), free_x509_stack>>;
using X509ViewPtr = std::unique_ptr<STACK_OF(X509), OsslDeleter<STACK_OF(X509), free_x509_stack_shallow>>;

// Whether `dir` holds roots under their subject-hash names ("5ad8a5d6.0").
bool has_hashed_names(const char* dir) {
    std::error_code ec;
    // The error_code overloads keep a missing or unreadable folder from throwing; the loop just
    // ends and the answer is false.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Ten characters, with ".0" at offset 8, and the first character outside lowercase hex at
        // offset 8: so exactly eight lowercase hex digits lead. Uppercase names or ".1"-only
        // collisions do not count.
        if (name.size() == 10 && name.compare(8, 2, ".0") == 0 &&
            name.find_first_not_of("0123456789abcdef") == 8)
            return true;
    }
    return false;
}

// The system's roots: on macOS the keychain's, besides what OpenSSL's own
// folder holds. Where they are kept as a hashed folder (Debian's
// update-ca-certificates writes it beside the bundle, from the same
// certificates) OpenSSL reads a root only when a chain names its issuer;
// the bundle file would be parsed whole, some 140 certificates, for every
// document. SSL_CERT_FILE and SSL_CERT_DIR, when set, are honoured as before.
void add_system_anchors(X509_STORE* store) {
#ifdef __APPLE__
    macos::add_keychain_anchors(store);
#endif
    const char* dir = X509_get_default_cert_dir();
    // Either variable being set, a folder without hashed names, or a failing load all fall through
    // to the default paths below.
    if (!std::getenv(X509_get_default_cert_file_env()) && !std::getenv(X509_get_default_cert_dir_env()) &&
        has_hashed_names(dir) && X509_STORE_load_path(store, dir) == 1)
        return;
    X509_STORE_set_default_paths(store);
}

using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, OsslDeleter<X509_STORE_CTX, X509_STORE_CTX_free>>;

std::string name_text(const X509_NAME* name) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // RFC 2253 order, but without ESC_MSB, so UTF-8 bytes in names print as they are rather than
    // as escapes.
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    // The memory BIO's data has no terminating NUL, so the returned length bounds the string.
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

std::string hex(const unsigned char* p, std::size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        // Uppercase, two digits per byte: 0x3C gives digits[3] and digits[12], "3C".
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

// Known QC statement identifiers (ETSI EN 319 412-5).
std::string qc_name(const std::string& oid) {
    // Unknown identifiers give an empty name; the caller keeps them as raw OIDs only when they
    // fall under 0.4.0.1862.
    if (oid == "0.4.0.1862.1.1") return "QcCompliance";
    if (oid == "0.4.0.1862.1.2") return "QcLimitValue";
    if (oid == "0.4.0.1862.1.3") return "QcRetentionPeriod";
    if (oid == "0.4.0.1862.1.4") return "QcSSCD";
    if (oid == "0.4.0.1862.1.5") return "QcPDS";
    if (oid == "0.4.0.1862.1.6") return "QcType";
    if (oid == "0.4.0.1862.1.6.1") return "QcType esign";
    if (oid == "0.4.0.1862.1.6.2") return "QcType eseal";
    if (oid == "0.4.0.1862.1.6.3") return "QcType web";
    if (oid == "0.4.0.194121.1.1") return "QcSemanticsId natural person";
    if (oid == "0.4.0.194121.1.2") return "QcSemanticsId legal person";
    return "";
}

} // namespace

CertificateInfo describe_certificate(X509* cert) {
    CertificateInfo info;
    info.subject = name_text(X509_get_subject_name(cert));
    info.issuer = name_text(X509_get_issuer_name(cert));
    info.common_name = certificate_display_name(cert);
    if (const ASN1_INTEGER* serial = X509_get0_serialNumber(cert))
        info.serial = hex(ASN1_STRING_get0_data(serial), static_cast<std::size_t>(ASN1_STRING_length(serial)));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    // SHA-256 of the DER encoding; on failure sha256 stays empty.
    if (X509_digest(cert, EVP_sha256(), md, &len) == 1)
        info.sha256 = hex(md, len);
    // The first call with a null output only measures; the second writes and advances `out`. A
    // length mismatch leaves der empty rather than partly filled.
    if (const int der_len = i2d_X509(cert, nullptr); der_len > 0) {
        info.der.resize(static_cast<std::size_t>(der_len));
        auto* out = reinterpret_cast<unsigned char*>(info.der.data());
        if (i2d_X509(cert, &out) != der_len)
            info.der.clear();
    }
    // An unparseable time becomes 0, which find_lapse reads as no expiry to consider.
    info.not_before = asn1_time_to_time_t(X509_get0_notBefore(cert)).value_or(0);
    info.not_after = asn1_time_to_time_t(X509_get0_notAfter(cert)).value_or(0);
    const uint32_t ku = X509_get_key_usage(cert);
    // UINT32_MAX means the certificate has no key usage extension, so no usages are listed.
    if (ku != UINT32_MAX) {
        static const std::pair<uint32_t, const char*> names[] = {
            {KU_DIGITAL_SIGNATURE, "digitalSignature"}, {KU_NON_REPUDIATION, "nonRepudiation"},
            {KU_KEY_ENCIPHERMENT, "keyEncipherment"},   {KU_DATA_ENCIPHERMENT, "dataEncipherment"},
            {KU_KEY_AGREEMENT, "keyAgreement"},         {KU_KEY_CERT_SIGN, "keyCertSign"},
            {KU_CRL_SIGN, "cRLSign"},                   {KU_ENCIPHER_ONLY, "encipherOnly"},
            {KU_DECIPHER_ONLY, "decipherOnly"}};
        for (const auto& [bit, name] : names)
            if (ku & bit)
                info.key_usage.emplace_back(name);
    }
    if (auto* eku = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr))) {
        for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i) {
            const ASN1_OBJECT* o = sk_ASN1_OBJECT_value(eku, i);
            char buf[128];
            // The last argument 1 asks for the dotted form, so the comparisons below match on
            // numbers, not names; identifiers longer than the buffer are truncated.
            OBJ_obj2txt(buf, sizeof buf, o, 1);
            const std::string oid = buf;
            const int nid = OBJ_obj2nid(o);
            if (oid == "1.3.6.1.5.5.7.3.36")
                info.extended_key_usage.emplace_back("documentSigning");
            else if (oid == "1.2.840.113583.1.1.5")
                info.extended_key_usage.emplace_back("Adobe Authentic Documents Trust");
            else
                info.extended_key_usage.emplace_back(nid != NID_undef ? OBJ_nid2sn(nid) : oid);
        }
        EXTENDED_KEY_USAGE_free(eku);
    }
    for (const auto& oid : qc_statement_oids(cert)) {
        std::string name = qc_name(oid);
        if (name.empty() && oid.rfind("0.4.0.1862", 0) == 0)
            name = oid;
        if (!name.empty())
            info.qc_statements.push_back(name);
    }
    return info;
}

std::vector<X509Ptr> load_certificates(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw Error(ErrorKind::FileUnreadable, "Cannot read the trust file " + file.string());
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<X509Ptr> certs;
    BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    // Reads every PEM certificate in the file; DER is tried only when none is found, and yields at
    // most one certificate.
    while (X509* c = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
        certs.emplace_back(c);
    if (certs.empty()) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        if (X509* c = d2i_X509(nullptr, &p, static_cast<long>(bytes.size())))
            certs.emplace_back(c);
    }
    // The PEM loop ends on a "no start line" error left in OpenSSL's queue; clearing it keeps it
    // from surfacing in a later unrelated error report.
    openssl_clear_errors();
    if (certs.empty())
        throw Error(ErrorKind::FileUnreadable, "The trust file " + file.string() + " holds no certificate");
    return certs;
}

TrustAnchors::TrustAnchors(const std::vector<std::filesystem::path>& user_files, bool system)
    : store_(X509_STORE_new()) {
    if (!store_)
        throw_openssl_error("cannot make a certificate store");
    for (const auto& f : user_files)
        for (auto& c : load_certificates(f)) {
            // The store takes its own reference; user_ keeps this one so source_of can tell user
            // anchors from system ones.
            X509_STORE_add_cert(store_.get(), c.get());
            // An intermediate given as an anchor ends the path there.
            if (X509_check_issued(c.get(), c.get()) != X509_V_OK)
                partial_ = true;
            user_.push_back(std::move(c));
        }
    if (system)
        add_system_anchors(store_.get());
    openssl_clear_errors();
}

TrustAnchors::TrustAnchors(const std::vector<X509*>& certificates, std::string source)
    : store_(X509_STORE_new()), partial_(true), source_(std::move(source)) {
    if (!store_)
        throw_openssl_error("cannot make a certificate store");
    for (X509* c : certificates)
        X509_STORE_add_cert(store_.get(), c);
    openssl_clear_errors();
}

// An empty source_ means the user-file constructor; the anchor is compared by content against each
// user file certificate, and anything else came from the system.
std::string TrustAnchors::source_of(X509* anchor) const {
    if (!source_.empty())
        return source_;
    for (const auto& c : user_)
        if (X509_cmp(c.get(), anchor) == 0)
            return "user";
    return "system TLS roots";
}

bool key_usage_allows_signing(X509* cert) {
    const uint32_t ku = X509_get_key_usage(cert);
    // No key usage extension places no limit, so signing counts as allowed.
    return ku == UINT32_MAX || (ku & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION));
}

ChainOutcome build_chain(const TrustAnchors& anchors, X509* leaf, const std::vector<X509*>& pool, std::time_t at) {
    ChainOutcome out;
    // Each run uses a fresh context; the pool is pushed without references, as untrusted
    // intermediates only.
    auto run = [&](bool check_time, int& error, X509StackPtr& chain) {
        StoreCtxPtr ctx(X509_STORE_CTX_new());
        X509ViewPtr untrusted(sk_X509_new_null());
        for (X509* c : pool)
            sk_X509_push(untrusted.get(), c);
        if (!ctx || X509_STORE_CTX_init(ctx.get(), anchors.store(), leaf, untrusted.get()) != 1)
            throw_openssl_error("cannot check a certificate chain");
        X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
        // A set time overrides NO_CHECK_TIME in OpenSSL, so only one of them.
        if (check_time)
            X509_VERIFY_PARAM_set_time(param, at);
        // Any purpose, so extended key usage does not fail the chain here.
        X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_ANY);
        unsigned long flags = 0;
        if (anchors.partial_chains())
            flags |= X509_V_FLAG_PARTIAL_CHAIN;
        if (!check_time)
            flags |= X509_V_FLAG_NO_CHECK_TIME;
        X509_VERIFY_PARAM_set_flags(param, flags);
        const int ok = X509_verify_cert(ctx.get());
        error = ok == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx.get());
        chain.reset(X509_STORE_CTX_get1_chain(ctx.get()));
        openssl_clear_errors();
    };
    int error = X509_V_OK;
    X509StackPtr chain;
    // First at `at`. If only validity dates fail, a second run without time checks tells whether
    // the chain is otherwise sound: an expired chain that then verifies ends up trusted with
    // expired set and its date problem kept.
    run(true, error, chain);
    if (error == X509_V_ERR_CERT_HAS_EXPIRED || error == X509_V_ERR_CERT_NOT_YET_VALID) {
        out.expired = error == X509_V_ERR_CERT_HAS_EXPIRED;
        out.not_yet_valid = error == X509_V_ERR_CERT_NOT_YET_VALID;
        out.problem = std::string("a certificate of the chain ") +
                      (out.expired ? "had expired" : "was not yet valid") + " at " + utc_text(at);
        const std::string problem = out.problem;
        run(false, error, chain);
        if (error != X509_V_OK && out.problem == problem)
            out.problem += "; " + std::string(X509_verify_cert_error_string(error));
    } else if (error != X509_V_OK) {
        out.problem = X509_verify_cert_error_string(error);
    }
    // Errors about a missing issuer or a self-signed certificate outside the store mean no anchor
    // was reached: neither trusted nor broken. Any other error marks the chain broken.
    switch (error) {
    case X509_V_OK:
        out.trusted = true;
        break;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        break; // no anchor
    default:
        out.broken = true;
    }
    // The chain OpenSSL built as far as it got, leaf first; when it built none the path is the
    // leaf alone, so path is never empty.
    for (int i = 0; chain && i < sk_X509_num(chain.get()); ++i)
        out.path.push_back(x509_ref(sk_X509_value(chain.get(), i)));
    if (out.path.empty())
        out.path.push_back(x509_ref(leaf));
    // For a trusted chain the last entry is the anchor, and its source is recorded.
    if (out.trusted)
        out.anchor_source = anchors.source_of(out.path.back().get());
    return out;
}

} // namespace pdfsign::verify
