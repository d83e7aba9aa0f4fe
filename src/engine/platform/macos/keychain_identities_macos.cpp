// Signing identities of the macOS keychain through Security.framework: the
// login keychain and the smart cards CryptoTokenKit shows (their items are
// only returned to a query that names the token access group), merged by
// the certificate's SHA-256. The system asks the user to allow each use of a
// key, or for a card's PIN, itself; we never see either.
#include "keychain_identities.h"

#include "pdfsign/crypto/cms.h"
#include "pdfsign/error.h"

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <openssl/x509.h>

#include <cctype>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quillora {

namespace {

/// Owns one CoreFoundation reference (from a Create or Copy function).
template <typename T> class CFRef {
  public:
    CFRef() = default;
    explicit CFRef(T ref) : ref_(ref) {}
    ~CFRef() { reset(); }
    CFRef(const CFRef&) = delete;
    CFRef& operator=(const CFRef&) = delete;
    CFRef(CFRef&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
    CFRef& operator=(CFRef&& other) noexcept {
        if (this != &other) {
            reset();
            ref_ = std::exchange(other.ref_, nullptr);
        }
        return *this;
    }
    /// Takes an extra reference to an object owned elsewhere (a Get result,
    /// an element of an array).
    static CFRef retain(T ref) {
        if (ref)
            CFRetain(ref);
        return CFRef(ref);
    }
    void reset() {
        if (ref_)
            CFRelease(ref_);
        ref_ = nullptr;
    }
    T get() const { return ref_; }
    /// For Copy functions that return through an out parameter.
    T* out() {
        reset();
        return &ref_;
    }
    explicit operator bool() const { return ref_ != nullptr; }

  private:
    T ref_ = nullptr;
};

std::string utf8_of(CFStringRef text) {
    if (!text)
        return {};
    const CFIndex length = CFStringGetLength(text);
    const CFIndex size = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    if (!CFStringGetCString(text, buffer.data(), size, kCFStringEncodingUTF8))
        return {};
    return buffer.data();
}

// The one place an OSStatus becomes our error.
[[noreturn]] void fail(OSStatus status, const std::string& what) {
    CFRef<CFStringRef> message(SecCopyErrorMessageString(status, nullptr));
    std::string text = what + ": " + (message ? utf8_of(message.get()) : std::string("error")) + " (" +
                       std::to_string(static_cast<long>(status)) + ")";
    if (status == errSecUserCanceled)
        throw pdfsign::Error(pdfsign::ErrorKind::Cancelled, text);
    if (status == errSecAuthFailed)
        throw pdfsign::Error(pdfsign::ErrorKind::WrongPin, text);
    throw pdfsign::Error(text);
}

// ... and a CFError from the SecKey functions.
[[noreturn]] void fail(CFErrorRef error_ref, const std::string& what) {
    CFRef<CFErrorRef> error(error_ref);
    if (!error)
        throw pdfsign::Error(what);
    const CFIndex code = CFErrorGetCode(error.get());
    CFRef<CFStringRef> description(CFErrorCopyDescription(error.get()));
    std::string text = what + ": " + utf8_of(description.get()) + " (" + std::to_string(static_cast<long>(code)) + ")";
    if (code == errSecUserCanceled)
        throw pdfsign::Error(pdfsign::ErrorKind::Cancelled, text);
    if (code == errSecAuthFailed)
        throw pdfsign::Error(pdfsign::ErrorKind::WrongPin, text);
    throw pdfsign::Error(text);
}

pdfsign::X509Ptr x509_of(SecCertificateRef certificate) {
    CFRef<CFDataRef> der(SecCertificateCopyData(certificate));
    if (!der)
        return {};
    const unsigned char* bytes = CFDataGetBytePtr(der.get());
    pdfsign::X509Ptr x509(d2i_X509(nullptr, &bytes, CFDataGetLength(der.get())));
    if (!x509)
        pdfsign::openssl_clear_errors();
    return x509;
}

// One identity of a query's result, with its certificate in our form.
struct Found {
    CFRef<SecIdentityRef> identity;
    pdfsign::X509Ptr certificate;
    std::string reference;
};

// Every identity one query finds. `token_group`: the smart-card items, which
// a plain query leaves out.
void query_identities(bool token_group, std::set<std::string>& seen, std::vector<Found>& out) {
    CFRef<CFMutableDictionaryRef> query(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    if (!query)
        throw pdfsign::Error("Cannot search the keychain: out of memory");
    CFDictionarySetValue(query.get(), kSecClass, kSecClassIdentity);
    CFDictionarySetValue(query.get(), kSecMatchLimit, kSecMatchLimitAll);
    CFDictionarySetValue(query.get(), kSecReturnRef, kCFBooleanTrue);
    if (token_group)
        CFDictionarySetValue(query.get(), kSecAttrAccessGroup, kSecAttrAccessGroupToken);

    CFRef<CFTypeRef> result;
    const OSStatus status = SecItemCopyMatching(query.get(), result.out());
    // Nothing there, or (for the token group) a build not allowed to ask:
    // an empty list rather than an error.
    if (status == errSecItemNotFound || (token_group && status == errSecMissingEntitlement))
        return;
    if (status != errSecSuccess)
        fail(status, "Cannot search the keychain");
    if (!result || CFGetTypeID(result.get()) != CFArrayGetTypeID())
        return;
    const auto items = static_cast<CFArrayRef>(result.get());
    for (CFIndex i = 0; i < CFArrayGetCount(items); ++i) {
        const void* item = CFArrayGetValueAtIndex(items, i);
        if (!item || CFGetTypeID(item) != SecIdentityGetTypeID())
            continue;
        Found found;
        found.identity = CFRef<SecIdentityRef>::retain(static_cast<SecIdentityRef>(const_cast<void*>(item)));
        CFRef<SecCertificateRef> certificate;
        if (SecIdentityCopyCertificate(found.identity.get(), certificate.out()) != errSecSuccess || !certificate)
            continue;
        found.certificate = x509_of(certificate.get());
        if (!found.certificate)
            continue;
        found.reference = keychain_reference(found.certificate.get());
        // A card's identity may also be listed by the plain query.
        if (found.reference.empty() || !seen.insert(found.reference).second)
            continue;
        out.push_back(std::move(found));
    }
}

std::vector<Found> all_identities() {
    std::set<std::string> seen;
    std::vector<Found> found;
    query_identities(false, seen, found);
    query_identities(true, seen, found);
    return found;
}

// The intermediates (and root) the system finds for `certificate`, to embed
// beside it; none when it finds nothing. Whether they are trusted does not
// matter here: validators judge that.
std::vector<pdfsign::X509Ptr> chain_of(SecIdentityRef identity) {
    std::vector<pdfsign::X509Ptr> chain;
    CFRef<SecCertificateRef> leaf;
    if (SecIdentityCopyCertificate(identity, leaf.out()) != errSecSuccess || !leaf)
        return chain;
    CFRef<SecPolicyRef> policy(SecPolicyCreateBasicX509());
    CFRef<SecTrustRef> trust;
    if (!policy || SecTrustCreateWithCertificates(leaf.get(), policy.get(), trust.out()) != errSecSuccess || !trust)
        return chain;
    // Only what the machine already has: building the chain must not wait
    // for the network.
    (void)SecTrustSetNetworkFetchAllowed(trust.get(), false);
    CFErrorRef ignored = nullptr;
    (void)SecTrustEvaluateWithError(trust.get(), &ignored);
    CFRef<CFErrorRef> evaluation(ignored);
    if (__builtin_available(macOS 12.0, *)) {
        CFRef<CFArrayRef> certificates(SecTrustCopyCertificateChain(trust.get()));
        if (!certificates)
            return chain;
        for (CFIndex i = 1; i < CFArrayGetCount(certificates.get()); ++i) {
            auto* cert = static_cast<SecCertificateRef>(const_cast<void*>(CFArrayGetValueAtIndex(certificates.get(), i)));
            if (auto x509 = x509_of(cert))
                chain.push_back(std::move(x509));
        }
    } else {
        for (CFIndex i = 1; i < SecTrustGetCertificateCount(trust.get()); ++i)
            if (auto x509 = x509_of(SecTrustGetCertificateAtIndex(trust.get(), i)))
                chain.push_back(std::move(x509));
    }
    return chain;
}

class KeychainSigner : public pdfsign::DigestSigner {
  public:
    explicit KeychainSigner(Found found) : certificate_(std::move(found.certificate)) {
        algorithm_ = pdfsign::signature_algorithm_for(certificate_.get());
        const OSStatus status = SecIdentityCopyPrivateKey(found.identity.get(), key_.out());
        if (status != errSecSuccess || !key_)
            fail(status, "The keychain has no private key for \"" +
                             pdfsign::certificate_display_name(certificate_.get()) + "\"");
        algorithm_name_ = algorithm_ == pdfsign::SignatureAlgorithm::RsaPkcs1Sha256
                              ? kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256
                              : kSecKeyAlgorithmECDSASignatureDigestX962SHA256;
        if (!SecKeyIsAlgorithmSupported(key_.get(), kSecKeyOperationTypeSign, algorithm_name_))
            throw pdfsign::Error(pdfsign::ErrorKind::KeyUnsupported,
                                 "The keychain key of \"" + pdfsign::certificate_display_name(certificate_.get()) +
                                     "\" cannot make a SHA-256 signature of its type");
        chain_ = chain_of(found.identity.get());
    }

    X509* certificate() const override { return certificate_.get(); }
    std::vector<X509*> chain() const override {
        std::vector<X509*> out;
        for (const auto& cert : chain_)
            out.push_back(cert.get());
        return out;
    }
    pdfsign::SignatureAlgorithm algorithm() const override { return algorithm_; }

    // PKCS#1 v1.5 over the DigestInfo the system builds from the digest, or
    // ECDSA in X9.62 form, which is the DER CMS wants.
    std::vector<unsigned char> sign_sha256(const pdfsign::Sha256Digest& digest) override {
        CFRef<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, digest.data(), static_cast<CFIndex>(digest.size())));
        if (!data)
            throw pdfsign::Error("Cannot sign with the keychain key: out of memory");
        CFErrorRef error = nullptr;
        CFRef<CFDataRef> signature(SecKeyCreateSignature(key_.get(), algorithm_name_, data.get(), &error));
        if (!signature)
            fail(error, "The keychain key of \"" + pdfsign::certificate_display_name(certificate_.get()) +
                            "\" did not sign");
        if (error)
            CFRelease(error);
        const UInt8* bytes = CFDataGetBytePtr(signature.get());
        return std::vector<unsigned char>(bytes, bytes + CFDataGetLength(signature.get()));
    }

  private:
    pdfsign::X509Ptr certificate_;
    std::vector<pdfsign::X509Ptr> chain_;
    CFRef<SecKeyRef> key_;
    pdfsign::SignatureAlgorithm algorithm_;
    SecKeyAlgorithm algorithm_name_ = nullptr;
};

} // namespace

bool keychain_identities_supported() { return true; }

std::vector<KeychainIdentity> keychain_identities() {
    std::vector<KeychainIdentity> out;
    for (Found& found : all_identities())
        out.push_back({std::move(found.reference), std::move(found.certificate)});
    return out;
}

std::unique_ptr<pdfsign::DigestSigner> open_keychain_signer(const std::string& reference) {
    (void)parse_keychain_reference(reference);
    // Upper- or lower-case hex name the same certificate.
    std::string wanted = reference;
    for (char& c : wanted)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (Found& found : all_identities())
        if (found.reference == wanted)
            return std::make_unique<KeychainSigner>(std::move(found));
    throw pdfsign::Error(pdfsign::ErrorKind::TokenNotFound,
                         "No keychain identity has the certificate " + reference +
                             " (is its card inserted, or was it removed from the keychain?)");
}

} // namespace quillora
