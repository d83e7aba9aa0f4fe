/*
 * Finds signing keys on PKCS#11 tokens and signs SHA-256 digests with them. Pkcs11Modules loads
 * drivers by path (through p11-kit when built with it, else with dlopen), and can also take
 * p11-kit's registered modules. identities() lists the non-CA certificates of every token present.
 * open_signer() narrows tokens and certificates by a parsed pkcs11: URI until exactly one is left,
 * then opens a session, logs in, pairs the certificate with the private key of the same CKA_ID and
 * builds a chain from the token's other certificates. The returned Pkcs11Signer keeps the module
 * and session alive and runs each signature under the per-driver mutex from module_lock, and
 * throw_ck turns failing CK_RV codes into Error.
 */
#include "pdfsign/crypto/pkcs11.h"

#include "pdfsign/crypto/cms.h"

#include <p11-kit/pkcs11.h>
#if QUILLORA_HAVE_P11KIT
#include <p11-kit/p11-kit.h>
#endif

#include <dlfcn.h>

#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace pdfsign {

namespace {

std::string blank_trimmed(const CK_UTF8CHAR* text, std::size_t size) {
    // Token strings are blank-padded to a fixed size, not NUL-terminated.
    std::string s(reinterpret_cast<const char*>(text), size);
    // The explicit length 2 makes the NUL a character to strip; without it the literal would end
    // at the NUL and only blanks would go. A field of nothing but padding gives npos, so the
    // string becomes empty.
    const auto end = s.find_last_not_of(" \0", std::string::npos, 2);
    s.erase(end == std::string::npos ? 0 : end + 1);
    return s;
}

// Prefers p11-kit's text for the code when built with it and that text is non-empty; otherwise it
// writes the code in hex, so rv 0x123 gives "PKCS#11 error 0x00000123".
std::string ck_rv_text(CK_RV rv) {
#if QUILLORA_HAVE_P11KIT
    if (const char* text = p11_kit_strerror(rv); text && *text)
        return text;
#endif
    // Holds the 16-character prefix, up to 16 hex digits of an unsigned long and the NUL, well
    // inside 48 bytes.
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "PKCS#11 error 0x%08lx", static_cast<unsigned long>(rv));
    return buffer;
}

// The token's PIN state, read before and after a login.
struct TokenState {
    std::string label;
    std::string serial;
    std::string manufacturer;
    std::string model;
    // The CKF_* bits of CK_TOKEN_INFO; throw_ck and login read the PIN retry, lock and PIN pad
    // bits from here.
    CK_FLAGS flags = 0;
};

// The one place where a CK_RV becomes our error. `what` says what was
// attempted; the PIN-related codes get words a user can act on.
[[noreturn]] void throw_ck(CK_RV rv, const std::string& what, const TokenState& token) {
    const std::string name = "the token \"" + token.label + "\"";
    switch (rv) {
    case CKR_PIN_INCORRECT:
    case CKR_PIN_INVALID: {
        // The final-try flag is checked before count-low, so a token that sets both gets the
        // stronger warning.
        if (token.flags & CKF_USER_PIN_FINAL_TRY)
            throw Error(ErrorKind::WrongPinLastTry,
                        "Wrong PIN for " + name + " (last try: one more wrong PIN blocks it)");
        if (token.flags & CKF_USER_PIN_COUNT_LOW)
            throw Error(ErrorKind::WrongPinFewTriesLeft,
                        "Wrong PIN for " + name + " (few tries left before it is blocked)");
        throw Error(ErrorKind::WrongPin, "Wrong PIN for " + name);
    }
    // A PIN of a length the token rejects is reported as a wrong PIN too, with the reason added.
    case CKR_PIN_LEN_RANGE:
        throw Error(ErrorKind::WrongPin, "Wrong PIN for " + name + ": its length is not one the token accepts");
    case CKR_PIN_LOCKED:
        throw Error(ErrorKind::PinLocked, "The PIN of " + name +
                    " is blocked; unblock it (with the PUK) in the card's own tool");
    // An expired PIN is grouped with a blocked one: either way signing cannot go on until the PIN
    // is changed in another tool.
    case CKR_PIN_EXPIRED:
        throw Error(ErrorKind::PinLocked, "The PIN of " + name + " has expired; change it in the card's own tool");
    case CKR_FUNCTION_CANCELED:
        throw Error(ErrorKind::Cancelled, "Cancelled on the reader of " + name);
    // Lost or invalid sessions are reported like a pulled card.
    case CKR_DEVICE_REMOVED:
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_SESSION_HANDLE_INVALID:
    case CKR_SESSION_CLOSED:
        throw Error(ErrorKind::TokenRemoved, "The card or token \"" + token.label +
                    "\" was removed; insert it and try again");
    // Every other code keeps `what`, the token name and the code's text.
    default:
        throw Error(what + " (" + name + "): " + ck_rv_text(rv));
    }
}

// Returns null for bytes that are not a DER certificate, and clears the OpenSSL error queue of
// this thread so the failed parse leaves no entries there for later error messages.
X509Ptr parse_certificate(const std::vector<unsigned char>& der) {
    const unsigned char* p = der.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert)
        openssl_clear_errors();
    return cert;
}

} // namespace

// ---- Modules -------------------------------------------------------------

#if QUILLORA_HAVE_P11KIT
// The registered modules come and go as one list.
struct RegisteredList {
    // p11-kit's array of registered modules, null-terminated as the constructor's loop walks it;
    // finalised and released together when the last Module sharing it is destroyed.
    CK_FUNCTION_LIST** list = nullptr;
    ~RegisteredList() {
        if (list)
            p11_kit_modules_finalize_and_release(list);
    }
};
#endif

// One loaded driver. With p11-kit, a by_path module was loaded and initialised by load_module and
// is finalised and released by the destructor, while a registered one only borrows f from the
// shared RegisteredList. Without p11-kit, finalize is set only when C_Initialize here returned
// CKR_OK.
struct Pkcs11Modules::Module {
    CK_FUNCTION_LIST* f = nullptr;
    std::string path;
    // One call at a time per module, across every Pkcs11Modules of the
    // process: a listing in the window and a signing run each load the same
    // driver, and not every driver copes with two threads at once.
    std::shared_ptr<std::mutex> lock;
#if QUILLORA_HAVE_P11KIT
    std::shared_ptr<RegisteredList> registered;
    bool by_path = false;
#else
    void* library = nullptr;
    bool finalize = false;
#endif
    Module() = default;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    // C_Finalize runs before dlclose, since f points into the loaded library.
    ~Module() {
#if QUILLORA_HAVE_P11KIT
        if (by_path && f) {
            p11_kit_module_finalize(f);
            p11_kit_module_release(f);
        }
#else
        if (finalize && f)
            f->C_Finalize(nullptr);
        if (library)
            dlclose(library);
#endif
    }
};

namespace {

using ModulePtr = std::shared_ptr<Pkcs11Modules::Module>;

[[noreturn]] void module_failure(const std::filesystem::path& path, const std::string& reason) {
    throw Error(ErrorKind::ModuleUnloadable,
                "The PKCS#11 module \"" + path.string() + "\" cannot be loaded: " + reason);
}

// Declared ahead because module_lock needs it; defined further down.
std::string canonical_text(const std::string& path);

// The lock of the driver at `path`, shared by every Module of it alive.
std::shared_ptr<std::mutex> module_lock(const std::string& path) {
    // Weak pointers let a driver's mutex die with the last Module holding it, and a later load of
    // the same path then gets a new one. The key is the canonical path, so two spellings of one
    // file share one lock.
    static std::mutex registry_lock;
    static std::map<std::string, std::weak_ptr<std::mutex>> registry;
    const std::string key = canonical_text(path);
    std::lock_guard guard(registry_lock);
    // operator[] makes an empty slot for a new path; an empty or expired weak_ptr then locks to
    // null and a new mutex is stored.
    std::weak_ptr<std::mutex>& slot = registry[key];
    auto lock = slot.lock();
    if (!lock) {
        lock = std::make_shared<std::mutex>();
        slot = lock;
    }
    return lock;
}

ModulePtr load_module(const std::filesystem::path& path) {
    auto module = std::make_shared<Pkcs11Modules::Module>();
    module->path = path.string();
    module->lock = module_lock(module->path);
    std::error_code ec;
    // Any filesystem error also makes this false and is reported as "no such file".
    if (!std::filesystem::is_regular_file(path, ec))
        module_failure(path, "no such file");
#if QUILLORA_HAVE_P11KIT
    // p11-kit counts initialisations, so another user of the same module in
    // this process (a browser's NSS, an engine) is not finalised under us.
    module->f = p11_kit_module_load(module->path.c_str(), 0);
    // p11_kit_message may be null or empty; a generic reason is used then.
    if (!module->f) {
        const char* why = p11_kit_message();
        module_failure(path, why && *why ? why : "not a PKCS#11 module");
    }
    // On a failed initialise the module is released here and f cleared, and by_path stays false,
    // so the destructor releases nothing a second time.
    if (const CK_RV rv = p11_kit_module_initialize(module->f); rv != CKR_OK) {
        p11_kit_module_release(module->f);
        module->f = nullptr;
        module_failure(path, "it does not start: " + ck_rv_text(rv));
    }
    // Set only after both steps succeeded; it is what makes the destructor finalise and release.
    module->by_path = true;
#else
    // RTLD_NOW resolves every symbol before dlopen returns, so a broken driver fails here;
    // RTLD_LOCAL keeps its symbols out of the global namespace.
    module->library = dlopen(module->path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module->library) {
        const char* why = dlerror();
        module_failure(path, why ? why : "dlopen failed");
    }
    auto get_list = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module->library, "C_GetFunctionList"));
    if (!get_list || get_list(&module->f) != CKR_OK || !module->f)
        module_failure(path, "it has no C_GetFunctionList, so it is no PKCS#11 module");
    // CKF_OS_LOCKING_OK lets the driver use the operating system's own locking for its threads.
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    const CK_RV rv = module->f->C_Initialize(&args);
    // CKR_CRYPTOKI_ALREADY_INITIALIZED is accepted: the driver is already running in this process
    // and can be used.
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED)
        module_failure(path, "it does not start: " + ck_rv_text(rv));
    // Someone else in this process initialised it and will finalise it.
    module->finalize = rv == CKR_OK;
#endif
    return module;
}

// weakly_canonical resolves the part of the path that exists and keeps the rest; on any error the
// text is kept as given, so comparisons fall back to plain string equality.
std::string canonical_text(const std::string& path) {
    std::error_code ec;
    const auto c = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : c.string();
}

// ---- Sessions and objects -----------------------------------------------

class Session {
  public:
    // Without CKF_RW_SESSION the session is read-only; this file only reads objects and signs
    // through it.
    Session(Pkcs11Modules::Module& m, CK_SLOT_ID slot, const TokenState& token) : m_(m), token_(token) {
        const CK_RV rv = m_.f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h_);
        if (rv != CKR_OK)
            throw_ck(rv, "Cannot open a session", token_);
    }
    // Callers hold the module's lock for the session's whole life: identities and open_signer
    // destroy it inside their guard, and Pkcs11Signer's destructor takes the lock before reset.
    // Logout happens only after a login made through set_logged_in; return codes are ignored, as a
    // destructor cannot throw.
    ~Session() {
        if (logged_in_)
            m_.f->C_Logout(h_);
        m_.f->C_CloseSession(h_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    CK_SESSION_HANDLE handle() const { return h_; }
    Pkcs11Modules::Module& module() const { return m_; }
    const TokenState& token() const { return token_; }
    void set_logged_in() { logged_in_ = true; }

    // Runs one search: up to 32 handles per C_FindObjects call until a call returns none.
    // C_FindObjectsFinal also runs on the error path, so the session is not left in an active
    // search that would make the next C_FindObjectsInit fail.
    std::vector<CK_OBJECT_HANDLE> find(std::vector<CK_ATTRIBUTE> query) const {
        std::vector<CK_OBJECT_HANDLE> found;
        CK_RV rv = m_.f->C_FindObjectsInit(h_, query.data(), static_cast<CK_ULONG>(query.size()));
        if (rv != CKR_OK)
            throw_ck(rv, "Cannot search the token", token_);
        for (;;) {
            CK_OBJECT_HANDLE batch[32];
            CK_ULONG n = 0;
            rv = m_.f->C_FindObjects(h_, batch, 32, &n);
            if (rv != CKR_OK) {
                m_.f->C_FindObjectsFinal(h_);
                throw_ck(rv, "Cannot search the token", token_);
            }
            if (n == 0)
                break;
            found.insert(found.end(), batch, batch + n);
        }
        m_.f->C_FindObjectsFinal(h_);
        return found;
    }

    // The attribute's bytes; nullopt when the object has no such attribute
    // or keeps it secret.
    std::optional<std::vector<unsigned char>> attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const {
        // Two calls: the first, with a null buffer, gets the length; the second fills a buffer of
        // that size.
        CK_ATTRIBUTE a{type, nullptr, 0};
        CK_RV rv = m_.f->C_GetAttributeValue(h_, object, &a, 1);
        // CK_UNAVAILABLE_INFORMATION with CKR_OK still means no value; the three codes listed
        // become nullopt, any other code is an error.
        if (rv != CKR_OK || a.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
            if (rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE || rv == CKR_OK)
                return std::nullopt;
            throw_ck(rv, "Cannot read an object on the token", token_);
        }
        std::vector<unsigned char> value(a.ulValueLen);
        a.pValue = value.data();
        rv = m_.f->C_GetAttributeValue(h_, object, &a, 1);
        if (rv != CKR_OK)
            throw_ck(rv, "Cannot read an object on the token", token_);
        // The second call may report a shorter length than the first; the vector is cut to it.
        value.resize(a.ulValueLen);
        return value;
    }

  private:
    Pkcs11Modules::Module& m_;
    TokenState token_;
    CK_SESSION_HANDLE h_ = CK_INVALID_HANDLE;
    bool logged_in_ = false;
};

// CK_TRUE asks only for slots that hold a token. A failing call or no slots gives an empty list
// rather than an error, so a driver that misbehaves shows no tokens. If the count grows between
// the two calls the second fails and the list is empty; if it shrinks, n is updated and the vector
// trimmed.
std::vector<CK_SLOT_ID> slots_with_token(Pkcs11Modules::Module& m) {
    CK_ULONG n = 0;
    if (m.f->C_GetSlotList(CK_TRUE, nullptr, &n) != CKR_OK || n == 0)
        return {};
    std::vector<CK_SLOT_ID> slots(n);
    if (m.f->C_GetSlotList(CK_TRUE, slots.data(), &n) != CKR_OK)
        return {};
    slots.resize(n);
    return slots;
}

// nullopt when C_GetTokenInfo fails; callers skip such slots.
std::optional<TokenState> token_state(Pkcs11Modules::Module& m, CK_SLOT_ID slot) {
    CK_TOKEN_INFO info{};
    if (m.f->C_GetTokenInfo(slot, &info) != CKR_OK)
        return std::nullopt;
    TokenState t;
    t.label = blank_trimmed(info.label, sizeof info.label);
    t.serial = blank_trimmed(info.serialNumber, sizeof info.serialNumber);
    t.manufacturer = blank_trimmed(info.manufacturerID, sizeof info.manufacturerID);
    t.model = blank_trimmed(info.model, sizeof info.model);
    t.flags = info.flags;
    return t;
}

// Each URI field that is set must equal the trimmed token field exactly, case included; unset
// fields match anything, so a URI with none of them matches every token.
bool token_matches(const TokenState& t, const Pkcs11Uri& uri) {
    return (!uri.token || *uri.token == t.label) && (!uri.serial || *uri.serial == t.serial) &&
           (!uri.manufacturer || *uri.manufacturer == t.manufacturer) && (!uri.model || *uri.model == t.model);
}

// Not const because CK_ATTRIBUTE's pValue is a non-const pointer; the search templates point at
// these.
CK_OBJECT_CLASS cert_class = CKO_CERTIFICATE;
CK_CERTIFICATE_TYPE x509_type = CKC_X_509;
CK_OBJECT_CLASS private_key_class = CKO_PRIVATE_KEY;

struct TokenCertificate {
    CK_OBJECT_HANDLE handle;
    std::vector<unsigned char> id;
    std::string label;
    X509Ptr certificate;
};

// Lists X.509 certificate objects. Objects with no readable CKA_VALUE, or whose value does not
// parse, are skipped. A missing CKA_ID or CKA_LABEL becomes empty, so such a certificate still
// appears and compares equal to an empty id or label.
std::vector<TokenCertificate> token_certificates(const Session& s) {
    std::vector<TokenCertificate> out;
    for (CK_OBJECT_HANDLE h : s.find({{CKA_CLASS, &cert_class, sizeof cert_class},
                                      {CKA_CERTIFICATE_TYPE, &x509_type, sizeof x509_type}})) {
        const auto value = s.attribute(h, CKA_VALUE);
        if (!value)
            continue;
        X509Ptr cert = parse_certificate(*value);
        if (!cert)
            continue;
        const auto id = s.attribute(h, CKA_ID);
        const auto label = s.attribute(h, CKA_LABEL);
        out.push_back({h, id ? *id : std::vector<unsigned char>{},
                       label ? std::string(label->begin(), label->end()) : std::string(), std::move(cert)});
    }
    return out;
}

// X509_check_ca gives 0 only when OpenSSL sees no sign of a CA; any other value counts as a CA
// here, and such certificates are never offered for signing.
bool is_ca(X509* cert) { return X509_check_ca(cert) != 0; }

// ---- The signer ------------------------------------------------------------

class Pkcs11Signer : public DigestSigner {
  public:
    Pkcs11Signer(ModulePtr module, std::unique_ptr<Session> session, CK_OBJECT_HANDLE key, X509Ptr cert,
                 std::vector<X509Ptr> chain, SignatureAlgorithm algorithm, bool always_authenticate,
                 std::string key_label, PinPrompt prompt)
        : module_(std::move(module)), session_(std::move(session)), key_(key), cert_(std::move(cert)),
          chain_(std::move(chain)), algorithm_(algorithm), always_authenticate_(always_authenticate),
          key_label_(std::move(key_label)), prompt_(std::move(prompt)) {}

    // The lock is needed because C_Logout and C_CloseSession are driver calls like any other and
    // must not overlap another thread's use of the same driver.
    ~Pkcs11Signer() override {
        // The session goes before the module it belongs to.
        std::lock_guard lock(*module_->lock);
        session_.reset();
    }

    X509* certificate() const override { return cert_.get(); }
    // The raw pointers stay owned by the signer and are valid only while it lives.
    std::vector<X509*> chain() const override {
        std::vector<X509*> out;
        for (const auto& c : chain_)
            out.push_back(c.get());
        return out;
    }
    SignatureAlgorithm algorithm() const override { return algorithm_; }

    // Holds the driver lock for the whole init, login and sign sequence, since a session keeps one
    // active operation and another thread's calls on the driver must not come in between.
    std::vector<unsigned char> sign_sha256(const Sha256Digest& digest) override {
        std::lock_guard lock(*module_->lock);
        CK_FUNCTION_LIST* f = module_->f;
        const CK_SESSION_HANDLE h = session_->handle();
        const TokenState& token = session_->token();

        // Plain CKM_RSA_PKCS over our own DigestInfo: many cards lack
        // CKM_SHA256_RSA_PKCS, and the bytes signed are the same.
        static const unsigned char sha256_digest_info[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                                           0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                                           0x01, 0x05, 0x00, 0x04, 0x20};
        // For RSA the input is the 19-byte DigestInfo prefix followed by the digest; for ECDSA it
        // is the bare digest, which CKM_ECDSA signs as is.
        std::vector<unsigned char> input;
        input.reserve(sizeof sha256_digest_info + digest.size());
        // ECDSA is the default: every algorithm other than RsaPkcs1Sha256 takes this path.
        CK_MECHANISM mechanism{CKM_ECDSA, nullptr, 0};
        if (algorithm_ == SignatureAlgorithm::RsaPkcs1Sha256) {
            mechanism.mechanism = CKM_RSA_PKCS;
            input.assign(std::begin(sha256_digest_info), std::end(sha256_digest_info));
        }
        input.insert(input.end(), digest.begin(), digest.end());

        CK_RV rv = f->C_SignInit(h, &mechanism, key_);
        if (rv != CKR_OK)
            throw_ck(rv, "Cannot start signing", token);
        // The context-specific login comes after C_SignInit, as it authorises the operation just
        // started.
        if (always_authenticate_)
            context_login(token);

        // Two calls again: the first gets the signature length, the second the signature.
        CK_ULONG len = 0;
        rv = f->C_Sign(h, input.data(), static_cast<CK_ULONG>(input.size()), nullptr, &len);
        if (rv != CKR_OK)
            throw_ck(rv, "Cannot sign", token);
        std::vector<unsigned char> signature(len);
        rv = f->C_Sign(h, input.data(), static_cast<CK_ULONG>(input.size()), signature.data(), &len);
        if (rv != CKR_OK)
            throw_ck(rv, "Cannot sign", token);
        signature.resize(len);
        // CKM_ECDSA returns r and s side by side; that output goes through ecdsa_raw_to_der, while
        // RSA's goes back unchanged.
        if (algorithm_ == SignatureAlgorithm::EcdsaSha256)
            return ecdsa_raw_to_der(signature);
        return signature;
    }

  private:
    // A qualified-signature key wants its PIN for every signature, after
    // C_SignInit (CKA_ALWAYS_AUTHENTICATE).
    void context_login(const TokenState& token) {
        CK_FUNCTION_LIST* f = module_->f;
        CK_RV rv;
        // With a PIN pad the PIN is typed on the reader, so a null PIN of length zero is passed.
        if (token.flags & CKF_PROTECTED_AUTHENTICATION_PATH) {
            rv = f->C_Login(session_->handle(), CKU_CONTEXT_SPECIFIC, nullptr, 0);
        } else {
            PinRequest request;
            request.purpose = PinRequest::Purpose::Key;
            request.token_label = token.label;
            request.key_label = key_label_;
            WipedString pin;
            // The prompt's string is moved into the wiped holder and then wiped itself, so both
            // are wiped before the function returns; no prompt, or a nullopt answer, stops with
            // PinMissing.
            if (auto given = prompt_ ? prompt_(request) : std::nullopt) {
                pin.value = std::move(*given);
                secure_wipe(*given);
            } else {
                throw Error(ErrorKind::PinMissing, "The key \"" + key_label_ + "\" on the token \"" + token.label +
                            "\" needs its own PIN for every signature");
            }
            rv = f->C_Login(session_->handle(), CKU_CONTEXT_SPECIFIC,
                            reinterpret_cast<CK_UTF8CHAR_PTR>(pin.value.data()),
                            static_cast<CK_ULONG>(pin.value.size()));
        }
        // CKR_USER_ALREADY_LOGGED_IN counts as success.
        if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN)
            throw_ck(rv, "Cannot log in to the key", token);
    }

    // Keeps the driver loaded and its lock alive for as long as the session.
    ModulePtr module_;
    std::unique_ptr<Session> session_;
    CK_OBJECT_HANDLE key_;
    X509Ptr cert_;
    std::vector<X509Ptr> chain_;
    SignatureAlgorithm algorithm_;
    // Read from CKA_ALWAYS_AUTHENTICATE; makes every sign_sha256 call ask for the key's PIN.
    bool always_authenticate_;
    std::string key_label_;
    // Kept for the per-signature PIN; when empty, such keys fail with PinMissing.
    PinPrompt prompt_;
};

// Logs in to the session's token as its user: on the PIN pad when the
// reader has one, else with the PIN from `prompt`.
void login(Session& s, CK_SLOT_ID slot, const PinPrompt& prompt) {
    // The TokenState is copied so its flags can be refreshed after a failed login without touching
    // the session's copy.
    CK_FUNCTION_LIST* f = s.module().f;
    TokenState token = s.token();
    // Tokens without CKF_LOGIN_REQUIRED are used without a login, and logged_in_ stays false so no
    // C_Logout follows.
    if (!(token.flags & CKF_LOGIN_REQUIRED))
        return;
    // A blocked PIN is reported before any prompt, so the user is not asked for a PIN that cannot
    // work; the empty `what` never shows, as CKR_PIN_LOCKED has its own message.
    if (token.flags & CKF_USER_PIN_LOCKED)
        throw_ck(CKR_PIN_LOCKED, "", token);
    CK_RV rv;
    if (token.flags & CKF_PROTECTED_AUTHENTICATION_PATH) {
        rv = f->C_Login(s.handle(), CKU_USER, nullptr, 0);
    } else {
        PinRequest request;
        request.token_label = token.label;
        // Lets the prompt warn before the try, from the flags read when the token state was taken.
        request.count_low = (token.flags & CKF_USER_PIN_COUNT_LOW) != 0;
        request.final_try = (token.flags & CKF_USER_PIN_FINAL_TRY) != 0;
        WipedString pin;
        if (auto given = prompt ? prompt(request) : std::nullopt) {
            pin.value = std::move(*given);
            secure_wipe(*given);
        } else {
            throw Error(ErrorKind::PinMissing, "The token \"" + token.label + "\" needs its PIN");
        }
        rv = f->C_Login(s.handle(), CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.value.data()),
                        static_cast<CK_ULONG>(pin.value.size()));
    }
    // Counts as success, but logged_in_ stays unset, so this session's destructor does not call
    // C_Logout, which would end the login for every session of the token.
    if (rv == CKR_USER_ALREADY_LOGGED_IN)
        return;
    if (rv != CKR_OK) {
        // The retry flags change with the failed try; the message wants the
        // new ones.
        if (auto now = token_state(s.module(), slot))
            token.flags = now->flags;
        throw_ck(rv, "Cannot log in", token);
    }
    s.set_logged_in();
}

} // namespace

// ---- Pkcs11Modules ---------------------------------------------------------

Pkcs11Modules::Pkcs11Modules(const std::vector<std::filesystem::path>& module_paths, bool registered) {
    // Holds the canonical form of each given path, so a registered driver that is the same file is
    // skipped below. A path that fails to load throws from load_module; modules already pushed are
    // released as modules_ is destroyed.
    std::vector<std::string> explicit_paths;
    for (const auto& path : module_paths) {
        modules_.push_back(load_module(path));
        explicit_paths.push_back(canonical_text(path.string()));
    }
#if QUILLORA_HAVE_P11KIT
    if (registered) {
        // One RegisteredList is shared by every Module made from it and is finalised when the last
        // of them, or this local owner, goes.
        auto list = std::make_shared<RegisteredList>();
        // May return null; the loop condition then ends at once.
        list->list = p11_kit_modules_load_and_initialize(0);
        for (CK_FUNCTION_LIST** m = list->list; m && *m; ++m) {
            // The trust module holds the system's CA store, not keys.
            if (p11_kit_module_get_flags(*m) & P11_KIT_MODULE_TRUSTED)
                continue;
            // p11-kit hands over the filename for the caller to free; it is copied and freed right
            // away, and a null name becomes an empty path.
            char* filename = p11_kit_module_get_filename(*m);
            const std::string path = filename ? filename : "";
            free(filename);
            // A driver also given by path is listed once.
            if (std::find(explicit_paths.begin(), explicit_paths.end(), canonical_text(path)) != explicit_paths.end())
                continue;
            // Gets the same path-keyed lock as a load of that path elsewhere, but by_path stays
            // false, so this Module never finalises the driver.
            auto module = std::make_shared<Module>();
            module->f = *m;
            module->path = path;
            module->lock = module_lock(path);
            module->registered = list;
            modules_.push_back(std::move(module));
        }
    }
#else
    (void)registered;
#endif
}

Pkcs11Modules::~Pkcs11Modules() = default;

// Each module's lock is held while its slots are walked. Certificates that look like CAs are
// skipped; every other one gets a URI of token label, serial and CKA_ID, which parse_pkcs11_uri
// reads back for open_signer.
std::vector<Pkcs11Identity> Pkcs11Modules::identities() const {
    std::vector<Pkcs11Identity> out;
    for (const auto& module : modules_) {
        std::lock_guard lock(*module->lock);
        for (CK_SLOT_ID slot : slots_with_token(*module)) {
            const auto token = token_state(*module, slot);
            if (!token)
                continue;
            // Only Error is caught, so a token that fails this way is left out and the remaining
            // slots and modules are still listed.
            try {
                Session s(*module, slot, *token);
                for (auto& c : token_certificates(s)) {
                    if (is_ca(c.certificate.get()))
                        continue;
                    Pkcs11Identity identity;
                    identity.uri = format_pkcs11_uri(token->label, token->serial, c.id);
                    identity.module_path = module->path;
                    identity.token_label = token->label;
                    identity.token_serial = token->serial;
                    identity.object_label = c.label;
                    identity.id = c.id;
                    identity.certificate = std::move(c.certificate);
                    out.push_back(std::move(identity));
                }
            } catch (const Error&) {
                // A token that fails to answer (pulled out while listing) is
                // simply not listed.
            }
        }
    }
    return out;
}

// Matching reads certificates without a login, and exactly one must match. The lock is dropped
// between matching and setting up the signer, so the token may change in between; the second read
// after login notices a missing certificate.
std::unique_ptr<DigestSigner> Pkcs11Modules::open_signer(const Pkcs11Uri& uri, PinPrompt prompt) const {
    struct Match {
        ModulePtr module;
        CK_SLOT_ID slot;
        TokenState token;
        std::vector<unsigned char> id;
        std::string label;
    };
    std::vector<Match> matches;
    for (const auto& module : modules_) {
        std::lock_guard lock(*module->lock);
        for (CK_SLOT_ID slot : slots_with_token(*module)) {
            const auto token = token_state(*module, slot);
            if (!token || !token_matches(*token, uri))
                continue;
            // Unlike identities, a session failure here propagates: a matching token that does not
            // answer is an error.
            Session s(*module, slot, *token);
            for (const auto& c : token_certificates(s)) {
                if ((uri.id && *uri.id != c.id) || (uri.object && *uri.object != c.label) ||
                    is_ca(c.certificate.get()))
                    continue;
                matches.push_back({module, slot, *token, c.id, c.label});
            }
        }
    }
    if (matches.empty())
        throw Error(ErrorKind::TokenNotFound,
                    "No certificate on the tokens present matches this pkcs11: URI; is the card inserted?");
    // With more than one match none is chosen; the message points to serial and id, which the
    // listed URIs carry.
    if (matches.size() > 1)
        throw Error("The pkcs11: URI matches " + std::to_string(matches.size()) +
                        " certificates; name one with its token serial and id (see --list-certificates)");
    const Match& m = matches.front();

    std::lock_guard lock(*m.module->lock);
    // A new session, since the one used for matching was closed at the end of its loop step.
    auto session = std::make_unique<Session>(*m.module, m.slot, m.token);
    login(*session, m.slot, prompt);

    // Some cards show their signing certificate only after login, so the
    // certificates are read again now.
    X509Ptr cert;
    std::vector<X509Ptr> pool;
    // The first non-CA certificate with the matched id and label becomes the signing one; every
    // other certificate, CA or not, goes to the pool the chain is built from.
    for (auto& c : token_certificates(*session)) {
        if (!cert && c.id == m.id && c.label == m.label && !is_ca(c.certificate.get()))
            cert = std::move(c.certificate);
        else
            pool.push_back(std::move(c.certificate));
    }
    if (!cert)
        throw Error(ErrorKind::TokenRemoved, "The certificate \"" + m.label + "\" is no longer on the token \"" +
                    m.token.label + "\"");
    const SignatureAlgorithm algorithm = signature_algorithm_for(cert.get());

    // The key is the private key with the certificate's CKA_ID: labels are
    // not unique on many cards.
    std::vector<unsigned char> id = m.id;
    // A mutable copy of the id, as CK_ATTRIBUTE's pValue is non-const and m is const.
    const auto keys = session->find({{CKA_CLASS, &private_key_class, sizeof private_key_class},
                                     {CKA_ID, id.data(), static_cast<CK_ULONG>(id.size())}});
    if (keys.empty())
        throw Error("The token \"" + m.token.label + "\" has no private key for the certificate \"" +
                    certificate_display_name(cert.get()) + "\"");
    // When several keys share the id, the first one returned is used.
    const CK_OBJECT_HANDLE key = keys.front();
    // The key type is checked only when the token reports a value of the expected size; otherwise
    // the key is taken as it is. RSA must pair with RsaPkcs1Sha256 and EC with EcdsaSha256; any
    // other key type fails.
    if (const auto type = session->attribute(key, CKA_KEY_TYPE); type && type->size() == sizeof(CK_KEY_TYPE)) {
        CK_KEY_TYPE kt;
        std::memcpy(&kt, type->data(), sizeof kt);
        const bool ok = (kt == CKK_RSA && algorithm == SignatureAlgorithm::RsaPkcs1Sha256) ||
                        (kt == CKK_EC && algorithm == SignatureAlgorithm::EcdsaSha256);
        if (!ok)
            throw Error(ErrorKind::KeyUnsupported, "The private key on the token \"" + m.token.label +
                        "\" is not of the certificate's type");
    }
    const auto always = session->attribute(key, CKA_ALWAYS_AUTHENTICATE);
    // A missing or empty attribute means false; a nonzero first byte of the CK_BBOOL means true.
    const bool always_authenticate = always && !always->empty() && (*always)[0] != 0;

    // The chain: issuers found among the token's other certificates.
    std::vector<X509Ptr> chain;
    X509* current = cert.get();
    // Walks up from the signing certificate and stops at a self-issued one, when no issuer is in
    // the pool, or after 8 steps. Each issuer found leaves the pool, so no certificate is used
    // twice. Example: leaf, intermediate and root on the token give the chain [intermediate,
    // root], and the self-issued root ends the walk.
    for (int depth = 0; depth < 8 && X509_check_issued(current, current) != X509_V_OK; ++depth) {
        auto issuer = std::find_if(pool.begin(), pool.end(), [&](const X509Ptr& c) {
            return c && X509_check_issued(c.get(), current) == X509_V_OK;
        });
        if (issuer == pool.end())
            break;
        chain.push_back(std::move(*issuer));
        pool.erase(issuer);
        current = chain.back().get();
    }
    // Clears whatever the certificate reads and issuer checks above left in this thread's error
    // queue.
    openssl_clear_errors();

    // The signer takes the logged-in session, so it stays open and logged in until the signer is
    // destroyed.
    return std::make_unique<Pkcs11Signer>(m.module, std::move(session), key, std::move(cert), std::move(chain),
                                          algorithm, always_authenticate, m.label, std::move(prompt));
}

// ---- URIs --------------------------------------------------------------

bool is_pkcs11_uri(const std::string& text) { return text.rfind("pkcs11:", 0) == 0; }

namespace {

// `uri` is used only in error messages. Example: "My%20Card" gives "My Card", "%4" throws for an
// incomplete escape and "%zz" for an invalid one; every other byte, '+' included, passes through
// unchanged.
std::string percent_decode(const std::string& in, const std::string& uri) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        auto hex = [&](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        };
        // Both hex digits must lie inside the string: for "%41" (size 3) at i = 0, 2 < 3 and the
        // escape is read.
        if (i + 2 >= in.size())
            throw Error("The pkcs11: URI \"" + uri + "\" has an incomplete %-escape");
        const int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
        if (hi < 0 || lo < 0)
            throw Error("The pkcs11: URI \"" + uri + "\" has an invalid %-escape");
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

// With every_byte false, letters, digits and the listed characters pass unchanged and everything
// else becomes %XX in upper-case hex. With every_byte true nothing passes, so id bytes 0x01 0xAB
// give "%01%AB".
std::string percent_encode(const std::string& in, bool every_byte) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : in) {
        const bool plain = !every_byte && (std::isalnum(c) || std::strchr("-._~:[]@!$'()*+,=", c));
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

} // namespace

// Unknown attribute names are accepted and ignored, and a repeated name overwrites the earlier
// value. The query part is only searched for pin-value, never parsed.
Pkcs11Uri parse_pkcs11_uri(const std::string& text) {
    if (!is_pkcs11_uri(text))
        throw Error("\"" + text + "\" is no pkcs11: URI");
    // 7 is the length of "pkcs11:".
    std::string rest = text.substr(7);
    std::string query;
    if (const auto q = rest.find('?'); q != std::string::npos) {
        query = rest.substr(q + 1);
        rest.erase(q);
    }
    // Never echo the URI once it may hold a PIN.
    if (query.find("pin-value") != std::string::npos || rest.find("pin-value") != std::string::npos)
        throw Error("A pkcs11: URI must not hold the PIN; give the PIN with --password-stdin or --password-file");
    Pkcs11Uri uri;
    std::size_t at = 0;
    // Splits the path part at ';' and skips empty pieces, as in "a=1;;b=2" or a trailing ';'.
    // Example: "token=A;id=%01" yields token "A", then id {0x01}, and the second piece reaching
    // the end stops the loop.
    while (at <= rest.size() && !rest.empty()) {
        const std::size_t end = std::min(rest.find(';', at), rest.size());
        const std::string part = rest.substr(at, end - at);
        at = end + 1;
        if (part.empty())
            continue;
        const auto eq = part.find('=');
        // The piece is echoed in the message; this runs only after the pin-value check, so no PIN
        // can be echoed.
        if (eq == std::string::npos)
            throw Error("The pkcs11: URI \"" + text + "\" has an attribute without a value: \"" + part + "\"");
        const std::string name = part.substr(0, eq);
        std::string value = percent_decode(part.substr(eq + 1), text);
        if (name == "token")
            uri.token = value;
        else if (name == "serial")
            uri.serial = value;
        else if (name == "manufacturer")
            uri.manufacturer = value;
        else if (name == "model")
            uri.model = value;
        else if (name == "object")
            uri.object = value;
        else if (name == "id")
            uri.id = std::vector<unsigned char>(value.begin(), value.end());
        // Stops once the piece just read ran to the end of the text; otherwise `at` is past a ';'
        // and the next piece follows.
        if (end >= rest.size())
            break;
    }
    return uri;
}

// Example: token "My Card", serial "12" and id {0x01, 0xAB} give
// "pkcs11:token=My%20Card;serial=12;id=%01%AB". An empty serial is left out; the id is always
// written, even when empty.
std::string format_pkcs11_uri(const std::string& token, const std::string& serial,
                              const std::vector<unsigned char>& id) {
    std::string uri = "pkcs11:token=" + percent_encode(token, false);
    if (!serial.empty())
        uri += ";serial=" + percent_encode(serial, false);
    uri += ";id=" + percent_encode(std::string(id.begin(), id.end()), true);
    return uri;
}

} // namespace pdfsign
