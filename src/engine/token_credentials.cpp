/*
 * Lists token and keychain identities as tab-separated text lines and opens a signer for a token
 * URI. open_token_signer shares its loaded Pkcs11Modules with a TokenSigner wrapper, so the
 * modules stay loaded for as long as the signer exists. Unlike the identity listing, the text
 * listing neither removes duplicates nor collects failures.
 */
#include "token_credentials.h"

#include "keychain_identities.h"

#include "pdfsign/crypto/cms.h"
#include "pdfsign/crypto/pkcs11.h"

#include <openssl/x509v3.h>

namespace quillora {

namespace {

// Prints the whole name on one line, leaving bytes above 0x7F unescaped so UTF-8 names read as
// text. Prints "?" when the BIO cannot be made, printing fails, or nothing was written.
std::string name_text(const X509_NAME* name) {
    pdfsign::BioPtr bio(BIO_new(BIO_s_mem()));
    if (bio && X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) >= 0) {
        char* data = nullptr;
        const long len = BIO_get_mem_data(bio.get(), &data);
        if (len > 0)
            return std::string(data, static_cast<std::size_t>(len));
    }
    pdfsign::openssl_clear_errors();
    return "?";
}

// A token keeps its modules loaded while a signer it opened lives.
class TokenSigner : public pdfsign::DigestSigner {
  public:
    // Holding modules_ keeps every module loaded while inner_ still uses it. The destructor
    // releases inner_ before modules_ can drop that hold.
    TokenSigner(std::shared_ptr<pdfsign::Pkcs11Modules> modules, std::unique_ptr<pdfsign::DigestSigner> inner)
        : modules_(std::move(modules)), inner_(std::move(inner)) {}
    ~TokenSigner() override { inner_.reset(); }
    X509* certificate() const override { return inner_->certificate(); }
    std::vector<X509*> chain() const override { return inner_->chain(); }
    pdfsign::SignatureAlgorithm algorithm() const override { return inner_->algorithm(); }
    std::vector<unsigned char> sign_sha256(const pdfsign::Sha256Digest& digest) override {
        return inner_->sign_sha256(digest);
    }

  private:
    std::shared_ptr<pdfsign::Pkcs11Modules> modules_;
    std::unique_ptr<pdfsign::DigestSigner> inner_;
};

// Fields are joined by tabs in the order URI, subject, issuer, valid-until, key usage; a notAfter
// that does not convert prints "?".
std::string identity_line(const std::string& reference, X509* cert) {
    const auto until = pdfsign::asn1_time_to_time_t(X509_get0_notAfter(cert));
    return reference + "\t" + name_text(X509_get_subject_name(cert)) + "\t" +
           name_text(X509_get_issuer_name(cert)) + "\t" +
           (until ? pdfsign::utc_text(*until, false) : std::string("?")) + "\t" + key_usage_text(cert);
}

} // namespace

bool is_token_reference(const std::string& certificate_choice) {
    return pdfsign::is_pkcs11_uri(certificate_choice);
}

// Example: a certificate whose keyUsage has nonRepudiation and digitalSignature set gives
// "nonRepudiation,digitalSignature", in the table's order. With the extension present but none of
// these bits set the result is "none". With no extension at all it is "any".
std::string key_usage_text(X509* certificate) {
    const std::uint32_t flags = X509_get_extension_flags(certificate);
    if ((flags & EXFLAG_KUSAGE) == 0)
        return "any";
    const std::uint32_t ku = X509_get_key_usage(certificate);
    static const std::pair<std::uint32_t, const char*> names[] = {
        {KU_NON_REPUDIATION, "nonRepudiation"}, {KU_DIGITAL_SIGNATURE, "digitalSignature"},
        {KU_KEY_ENCIPHERMENT, "keyEncipherment"}, {KU_DATA_ENCIPHERMENT, "dataEncipherment"},
        {KU_KEY_AGREEMENT, "keyAgreement"}, {KU_KEY_CERT_SIGN, "keyCertSign"}, {KU_CRL_SIGN, "cRLSign"}};
    std::string out;
    for (const auto& [bit, name] : names)
        if (ku & bit)
            out += (out.empty() ? "" : ",") + std::string(name);
    return out.empty() ? "none" : out;
}

// An exception from loading the modules or reading the keychain propagates, so one module that
// fails yields no lines at all.
std::vector<std::string> certificate_list_lines(const std::vector<std::filesystem::path>& module_paths) {
    pdfsign::ensure_openssl_providers();
    const pdfsign::Pkcs11Modules modules(module_paths);
    std::vector<std::string> lines;
    for (const auto& identity : modules.identities())
        lines.push_back(identity_line(identity.uri, identity.certificate.get()));
    for (const auto& identity : keychain_identities())
        lines.push_back(identity_line(identity.reference, identity.certificate.get()));
    return lines;
}

std::unique_ptr<pdfsign::DigestSigner> open_token_signer(const std::string& uri,
                                                        const std::vector<std::filesystem::path>& module_paths,
                                                        pdfsign::PinPrompt prompt) {
    pdfsign::ensure_openssl_providers();
    const pdfsign::Pkcs11Uri parsed = pdfsign::parse_pkcs11_uri(uri);
    // The modules are shared rather than owned locally, so they outlive this function inside the
    // returned TokenSigner.
    auto modules = std::make_shared<pdfsign::Pkcs11Modules>(module_paths);
    auto inner = modules->open_signer(parsed, std::move(prompt));
    return std::make_unique<TokenSigner>(std::move(modules), std::move(inner));
}

} // namespace quillora
