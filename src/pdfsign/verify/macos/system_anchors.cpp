// Reads the system's roots through the Security framework and hands them to
// OpenSSL as DER. Homebrew's OpenSSL has no bundle that follows the user's
// keychain settings; the keychain is what the user's Mac trusts.
#include "pdfsign/verify/macos/system_anchors.h"

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <openssl/x509.h>

namespace pdfsign::verify::macos {

namespace {

// Owns one Core Foundation reference.
template <typename T> class CFOwner {
  public:
    explicit CFOwner(T ref = nullptr) : ref_(ref) {}
    ~CFOwner() {
        if (ref_)
            CFRelease(ref_);
    }
    CFOwner(const CFOwner&) = delete;
    CFOwner& operator=(const CFOwner&) = delete;
    T get() const { return ref_; }
    T* out() { return &ref_; }

  private:
    T ref_;
};

} // namespace

void add_keychain_anchors(X509_STORE* store) {
    CFOwner<CFArrayRef> anchors;
    if (SecTrustCopyAnchorCertificates(anchors.out()) != errSecSuccess || !anchors.get())
        return;
    for (CFIndex i = 0, n = CFArrayGetCount(anchors.get()); i < n; ++i) {
        auto* certificate = static_cast<SecCertificateRef>(const_cast<void*>(CFArrayGetValueAtIndex(anchors.get(), i)));
        CFOwner<CFDataRef> der(SecCertificateCopyData(certificate));
        if (!der.get())
            continue;
        const unsigned char* p = CFDataGetBytePtr(der.get());
        if (X509* x = d2i_X509(nullptr, &p, CFDataGetLength(der.get()))) {
            X509_STORE_add_cert(store, x); // takes its own reference
            X509_free(x);
        }
    }
}

} // namespace pdfsign::verify::macos
