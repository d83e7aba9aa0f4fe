// Construction of PDFSigner: form detection and loading of the credential.
// The signing procedure itself lives in signer_sign.cpp.

#include "signer.h"

#include "keychain_identities.h"
#include "token_credentials.h"

#include "pdfsign/crypto/cms.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quillora {

namespace fs = std::filesystem;

namespace {

// Credential files are a few kilobytes; anything this large is not one, and
// reading it whole would only cost memory.
constexpr std::size_t MAX_CREDENTIAL_FILE_SIZE = 10 * 1024 * 1024;
constexpr std::size_t FORM_DETECTION_BYTES = 100;
constexpr std::string_view PEM_BOUNDARY = "-----BEGIN";
constexpr std::string_view PEM_CERTIFICATE_BOUNDARY = "-----BEGIN CERTIFICATE-----";

// File contents that may be secret (an unencrypted key); wiped on the way out.
class FileBytes {
  public:
    FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes() { pdfsign::secure_wipe(bytes_); }

    std::string& str() { return bytes_; }
    const unsigned char* data() const {
        return reinterpret_cast<const unsigned char*>(bytes_.data());
    }
    std::size_t size() const { return bytes_.size(); }
    bool contains(std::string_view needle) const {
        return std::string_view(bytes_).find(needle) != std::string_view::npos;
    }

  private:
    std::string bytes_;
};

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0)
            ::close(fd);
    }
};

[[noreturn]] void throw_file_error(std::string_view role, const fs::path& path, int error) {
    throw SignerError(pdfsign::ErrorKind::FileUnreadable, "Cannot read the " + std::string(role) + " \"" + path.string() +
                      "\": " + std::strerror(error));
}

// Reads all of `path` into `out`, refusing a file larger than `limit` (or an
// empty one) instead of cutting it short. POSIX calls rather than streams,
// because the user deserves errno's text.
void read_file(std::string_view role, const fs::path& path, std::size_t limit, FileBytes& out) {
    // O_NONBLOCK so that a FIFO picked by mistake cannot hang the open.
    FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0)
        throw_file_error(role, path, errno);

    struct stat st {};
    if (::fstat(file.fd, &st) != 0)
        throw_file_error(role, path, errno);
    if (S_ISDIR(st.st_mode))
        throw_file_error(role, path, EISDIR);
    if (!S_ISREG(st.st_mode))
        throw SignerError("The " + std::string(role) + " \"" + path.string() +
                          "\" is not a regular file");
    if (static_cast<std::uintmax_t>(st.st_size) > limit)
        throw SignerError("The " + std::string(role) + " \"" + path.string() +
                          "\" is too large to be a certificate or key (" +
                          std::to_string(st.st_size / (1024 * 1024)) + " MB; at most " +
                          std::to_string(limit / (1024 * 1024)) + " MB)");

    // One byte more than allowed, so that a file that grew since fstat is
    // still caught as too large rather than cut short.
    const std::size_t read_limit = limit + 1;
    std::string& bytes = out.str();
    bytes.clear();
    bytes.reserve(std::min<std::size_t>(read_limit, static_cast<std::size_t>(st.st_size)));
    char buffer[16384];
    while (bytes.size() < read_limit) {
        const std::size_t want = std::min(sizeof buffer, read_limit - bytes.size());
        const ssize_t n = ::read(file.fd, buffer, want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            OPENSSL_cleanse(buffer, sizeof buffer);
            throw_file_error(role, path, errno);
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    OPENSSL_cleanse(buffer, sizeof buffer);

    if (bytes.size() > limit)
        throw SignerError("The " + std::string(role) + " \"" + path.string() +
                          "\" is too large to be a certificate or key (at most " +
                          std::to_string(limit / (1024 * 1024)) + " MB)");
    if (bytes.empty())
        throw SignerError("The " + std::string(role) + " \"" + path.string() + "\" is empty");
}

std::string lower_extension(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// ---------------------------------------------------------------------------
// PKCS#12

using Pkcs12Ptr = std::unique_ptr<PKCS12, pdfsign::OsslDeleter<PKCS12, PKCS12_free>>;

struct Pkcs7StackDeleter {
    void operator()(STACK_OF(PKCS7) * stack) const noexcept {
        sk_PKCS7_pop_free(stack, PKCS7_free);
    }
};
struct SafebagStackDeleter {
    void operator()(STACK_OF(PKCS12_SAFEBAG) * stack) const noexcept {
        sk_PKCS12_SAFEBAG_pop_free(stack, PKCS12_SAFEBAG_free);
    }
};
using Pkcs7StackPtr = std::unique_ptr<STACK_OF(PKCS7), Pkcs7StackDeleter>;
using SafebagStackPtr = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), SafebagStackDeleter>;
using P8InfoPtr =
    std::unique_ptr<PKCS8_PRIV_KEY_INFO,
                    pdfsign::OsslDeleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;

struct Pkcs12Contents {
    pdfsign::EvpPkeyPtr key;
    pdfsign::X509Ptr certificate;
    std::vector<pdfsign::X509Ptr> others; // file order
};

enum class Pkcs12Failure { None, WrongPassword, Malformed, Unsupported };

struct Pkcs12Attempt {
    Pkcs12Failure failure = Pkcs12Failure::None;
    std::string message;
    Pkcs12Contents contents;
};

// Where walking the bags failed: decrypting (where a wrong password shows
// when the file has no MAC), or decoding what was already in the clear.
enum class BagFailure { None, Decrypt, Decode };

// Collects the first private key and every X.509 certificate, in the order
// the file holds them. We walk the bags ourselves rather than call
// PKCS12_parse: OpenSSL 3.0's PKCS12_parse refuses any file without a MAC
// when given a password, and it cannot tell us which step failed.
BagFailure walk_bags(const STACK_OF(PKCS12_SAFEBAG) * bags, const char* password,
                     Pkcs12Contents& out, std::vector<pdfsign::X509Ptr>& certs, int depth) {
    if (depth > 8)
        return BagFailure::Decode;
    const int password_length = password ? static_cast<int>(std::strlen(password)) : 0;
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_keyBag:
            if (!out.key) {
                out.key.reset(EVP_PKCS82PKEY(PKCS12_SAFEBAG_get0_p8inf(bag)));
                if (!out.key)
                    return BagFailure::Decode;
            }
            break;
        case NID_pkcs8ShroudedKeyBag:
            if (!out.key) {
                P8InfoPtr p8(PKCS12_decrypt_skey(bag, password, password_length));
                if (!p8)
                    return BagFailure::Decrypt;
                out.key.reset(EVP_PKCS82PKEY(p8.get()));
                if (!out.key)
                    return BagFailure::Decrypt; // garbage that happened to unpad
            }
            break;
        case NID_certBag:
            if (PKCS12_SAFEBAG_get_bag_nid(bag) == NID_x509Certificate) {
                pdfsign::X509Ptr cert(PKCS12_SAFEBAG_get1_cert(bag));
                if (!cert)
                    return BagFailure::Decode;
                certs.push_back(std::move(cert));
            }
            break;
        case NID_safeContentsBag:
            if (BagFailure f =
                    walk_bags(PKCS12_SAFEBAG_get0_safes(bag), password, out, certs, depth + 1);
                f != BagFailure::None)
                return f;
            break;
        default: // CRLs, secrets: not ours to use
            break;
        }
    }
    return BagFailure::None;
}

BagFailure read_pkcs12_contents(PKCS12* p12, const char* password, Pkcs12Contents& out) {
    Pkcs7StackPtr safes(PKCS12_unpack_authsafes(p12));
    if (!safes)
        return BagFailure::Decode;
    std::vector<pdfsign::X509Ptr> certs;
    const int password_length = password ? static_cast<int>(std::strlen(password)) : 0;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes.get(), i);
        SafebagStackPtr bags;
        if (PKCS7_type_is_data(safe)) {
            bags.reset(PKCS12_unpack_p7data(safe));
            if (!bags)
                return BagFailure::Decode;
        } else if (PKCS7_type_is_encrypted(safe)) {
            bags.reset(PKCS12_unpack_p7encdata(safe, password, password_length));
            if (!bags)
                return BagFailure::Decrypt;
        } else {
            continue; // public-key privacy mode: nothing we can open
        }
        if (BagFailure f = walk_bags(bags.get(), password, out, certs, 0); f != BagFailure::None)
            return f;
    }

    // The signing certificate is the first one that matches the key; the
    // rest are the chain, in file order.
    for (auto& cert : certs) {
        if (!out.certificate && out.key && X509_check_private_key(cert.get(), out.key.get()) == 1)
            out.certificate = std::move(cert);
        else
            out.others.push_back(std::move(cert));
    }
    ERR_clear_error(); // X509_check_private_key's complaints about the others
    return BagFailure::None;
}

// One attempt with one password argument (nullptr = no password, "" = the
// empty password; PKCS#12 tells the two apart) on the decoded file, null when
// it did not decode.
Pkcs12Attempt parse_pkcs12(PKCS12* p12, const fs::path& path, const char* password) {
    ERR_clear_error();
    Pkcs12Attempt attempt;
    const std::string name = path.filename().string();

    if (!p12) {
        attempt.failure = Pkcs12Failure::Malformed;
        attempt.message =
            "\"" + name + "\" is not a valid PKCS#12 file (it is damaged or in another format)";
        return attempt;
    }

    const auto unsupported = [&](const pdfsign::OpensslErrors& errors) {
        attempt.failure = Pkcs12Failure::Unsupported;
        attempt.message = "The PKCS#12 file \"" + name +
                          "\" uses an encryption or integrity algorithm that is not supported (" +
                          errors.first_reason("unsupported algorithm") + ")";
    };
    const auto wrong_password = [&](const std::string& reason) {
        attempt.failure = Pkcs12Failure::WrongPassword;
        attempt.message = "Invalid password (" + reason + ")";
    };

    // The MAC is where a wrong password shows. PKCS12_verify_mac queues no
    // error for a plain mismatch, only when it cannot compute the MAC at all
    // (an unknown digest): that is an unsupported file, not a bad password.
    const bool has_mac = PKCS12_mac_present(p12) == 1;
    if (has_mac) {
        const auto verify = [&](const char* candidate) {
            return PKCS12_verify_mac(p12, candidate,
                                     candidate ? static_cast<int>(std::strlen(candidate)) : 0) == 1;
        };
        if (!verify(password)) {
            const pdfsign::OpensslErrors errors = pdfsign::OpensslErrors::drain();
            if (!errors.empty())
                unsupported(errors);
            else
                wrong_password("mac verify failure");
            return attempt;
        }
    }

    const BagFailure failure = read_pkcs12_contents(p12, password, attempt.contents);
    if (failure == BagFailure::None)
        return attempt;
    attempt.contents = {};
    const pdfsign::OpensslErrors errors = pdfsign::OpensslErrors::drain();
    if (errors.unsupported()) {
        unsupported(errors);
        return attempt;
    }
    // Without a MAC, a wrong password only shows as a decryption that does
    // not come out right.
    if (failure == BagFailure::Decrypt && !has_mac) {
        wrong_password("bad decrypt");
        return attempt;
    }
    attempt.failure = Pkcs12Failure::Malformed;
    attempt.message = "The PKCS#12 file \"" + name + "\" is damaged";
    return attempt;
}

// ---------------------------------------------------------------------------
// Certificate and key

// Supplies the typed password to OpenSSL's key decoders, and remembers that a
// password was asked for (that is: the key is encrypted).
struct PasswordRequest {
    const std::string* password = nullptr; // nullptr: no password
    bool asked = false;
};

int password_callback(char* buf, int size, int /*rwflag*/, void* userdata) {
    auto* request = static_cast<PasswordRequest*>(userdata);
    request->asked = true;
    if (!request->password || request->password->empty())
        return -1;
    const std::string& password = *request->password;
    if (password.size() > static_cast<std::size_t>(size))
        return -1;
    std::memcpy(buf, password.data(), password.size());
    return static_cast<int>(password.size());
}

// Never prompts on a terminal: OpenSSL's default callback would, for a PEM
// block that claims to be encrypted.
int no_password_callback(char*, int, int, void*) {
    return -1;
}

using DecoderCtxPtr =
    std::unique_ptr<OSSL_DECODER_CTX,
                    pdfsign::OsslDeleter<OSSL_DECODER_CTX, OSSL_DECODER_CTX_free>>;

pdfsign::EvpPkeyPtr decode_key(const FileBytes& bytes, bool pem, PasswordRequest& request) {
    ERR_clear_error();
    pdfsign::BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (!bio)
        throw SignerError("Out of memory while reading the private key");
    if (pem) {
        // Skips other PEM blocks (a certificate before the key, for instance).
        return pdfsign::EvpPkeyPtr(PEM_read_bio_PrivateKey_ex(bio.get(), nullptr, password_callback,
                                                              &request, nullptr, nullptr));
    }
    // DER: PKCS#8 (encrypted or not) or the traditional RSA / EC structures.
    EVP_PKEY* key = nullptr;
    DecoderCtxPtr ctx(OSSL_DECODER_CTX_new_for_pkey(&key, "DER", nullptr, nullptr,
                                                    OSSL_KEYMGMT_SELECT_KEYPAIR, nullptr, nullptr));
    if (!ctx || !OSSL_DECODER_CTX_set_pem_password_cb(ctx.get(), password_callback, &request))
        return nullptr;
    if (!OSSL_DECODER_from_bio(ctx.get(), bio.get())) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return pdfsign::EvpPkeyPtr(key);
}

} // namespace

// ---------------------------------------------------------------------------
// PDFSigner

PDFSigner::PDFSigner(fs::path cert_path, std::optional<fs::path> key_path, std::string password,
                     std::optional<std::string> tsa_url, std::string language,
                     std::vector<fs::path> pkcs11_modules, pdfsign::PinPrompt pin_prompt)
    : cert_path_(std::move(cert_path)), key_path_(std::move(key_path)),
      password_(std::move(password)), tsa_url_(std::move(tsa_url)),
      language_(resolve_signature_language(language)) {
    // What the move left behind in the parameter's small-string buffer.
    pdfsign::secure_wipe(password);
    try {
        pdfsign::ensure_openssl_providers();
        if (is_token_reference(cert_path_.string())) {
            open_token(pkcs11_modules, std::move(pin_prompt));
            return;
        }
        if (is_keychain_reference(cert_path_.string())) {
            open_keychain();
            return;
        }

        // Read once: both forms need the whole file, and an unknown extension
        // is decided by its first bytes.
        FileBytes bytes;
        read_file("certificate file", cert_path_, MAX_CREDENTIAL_FILE_SIZE, bytes);
        const std::string ext = lower_extension(cert_path_);
        bool pkcs12 = false;
        if (ext == ".p12" || ext == ".pfx") {
            pkcs12 = true;
        } else if (ext == ".crt" || ext == ".cer" || ext == ".pem") {
            pkcs12 = false;
        } else {
            const std::string_view head = std::string_view(bytes.str()).substr(0, FORM_DETECTION_BYTES);
            pkcs12 = head.find(PEM_BOUNDARY) == std::string_view::npos;
        }

        if (pkcs12)
            load_pkcs12(bytes.str());
        else
            load_certificate_and_key(bytes.str());

        // A key or certificate that validators reject would still make a
        // signature; better to say so now than after the user has placed it.
        try {
            pdfsign::check_signing_key(private_key_.get());
            pdfsign::check_signing_certificate(certificate_.get(), std::time(nullptr));
        } catch (const pdfsign::Error& e) {
            throw SignerError(e.kind(), e.what());
        }
    } catch (...) {
        // The destructor does not run for a half-built object.
        pdfsign::secure_wipe(password_);
        ERR_clear_error();
        throw;
    }
}

PDFSigner::~PDFSigner() {
    pdfsign::secure_wipe(password_);
    pdfsign::secure_wipe(document_password_);
    pdfsign::secure_wipe(tsa_account_.password);
}

void PDFSigner::set_document_password(std::string password) {
    pdfsign::secure_wipe(document_password_);
    document_password_ = std::move(password);
    pdfsign::secure_wipe(password);
}

void PDFSigner::set_tsa_account(pdfsign::TsaAccount account) {
    pdfsign::secure_wipe(tsa_account_.password);
    tsa_account_ = std::move(account);
    pdfsign::secure_wipe(account.password);
}

void PDFSigner::load_pkcs12(const std::string& bytes) {
    // Decoded once for both attempts (each clears the error queue first).
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size())));

    const char* password = password_.empty() ? nullptr : password_.c_str();
    Pkcs12Attempt attempt = parse_pkcs12(p12.get(), cert_path_, password);

    if (attempt.failure != Pkcs12Failure::None) {
        // A wrong password, or any failure when no password was typed, gets
        // one more try with the empty password: some tools protect "no
        // password" files with a zero-length one, which is not the same thing
        // in PKCS#12. An unsupported algorithm is reported as it is, never as
        // a password problem.
        const bool retry = attempt.failure == Pkcs12Failure::WrongPassword ||
                           (password == nullptr && attempt.failure != Pkcs12Failure::Unsupported);
        if (!retry)
            throw SignerError(attempt.failure == Pkcs12Failure::Unsupported ? pdfsign::ErrorKind::KeyUnsupported
                                                                            : pdfsign::ErrorKind::Other,
                              attempt.message);
        Pkcs12Attempt second = parse_pkcs12(p12.get(), cert_path_, "");
        // The empty password opened the file far enough to meet an algorithm
        // we cannot do: that, not the password, is the problem.
        if (second.failure == Pkcs12Failure::Unsupported)
            throw SignerError(pdfsign::ErrorKind::KeyUnsupported, second.message);
        if (second.failure != Pkcs12Failure::None)
            throw SignerError(password ? pdfsign::ErrorKind::WrongPassword : pdfsign::ErrorKind::PasswordMissing,
                              "Failed to load P12 file. Check your password. Original error: " + attempt.message);
        attempt = std::move(second);
    }

    Pkcs12Contents& contents = attempt.contents;
    // Only a certificate that matches the key becomes the certificate; the
    // others stay in the list. So with a key but no certificate, a non-empty
    // list means "wrong certificate", not "no certificate".
    if (!contents.certificate && contents.key && !contents.others.empty())
        throw SignerError("The private key in \"" + cert_path_.filename().string() +
                          "\" does not belong to any of its certificates");
    if (!contents.certificate && (contents.key || contents.others.empty()))
        throw SignerError("Certificate not found in P12 file");
    if (!contents.key)
        throw SignerError("Private key not found in P12 file");

    private_key_ = std::move(contents.key);
    certificate_ = std::move(contents.certificate);
    additional_certs_ = std::move(contents.others);
}

void PDFSigner::load_certificate_and_key(const std::string& cert_bytes) {
    ERR_clear_error();
    const bool pem_certificate =
        cert_bytes.find(PEM_CERTIFICATE_BOUNDARY) != std::string::npos;
    if (pem_certificate) {
        pdfsign::BioPtr bio(BIO_new_mem_buf(cert_bytes.data(), static_cast<int>(cert_bytes.size())));
        if (bio)
            certificate_.reset(PEM_read_bio_X509(bio.get(), nullptr, no_password_callback, nullptr));
    } else {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(cert_bytes.data());
        certificate_.reset(d2i_X509(nullptr, &p, static_cast<long>(cert_bytes.size())));
    }
    if (!certificate_) {
        // OpenSSL's reasons here ("too long", "wrong tag") describe ASN.1,
        // not anything the user can act on.
        ERR_clear_error();
        throw SignerError("\"" + cert_path_.filename().string() + "\" " +
                          (pem_certificate ? "holds a damaged PEM certificate"
                                           : "is not an X.509 certificate in PEM or DER form"));
    }

    if (!key_path_)
        throw SignerError("For PEM certificate you must specify the private key path (.pem)");

    FileBytes bytes;
    read_file("private key file", *key_path_, MAX_CREDENTIAL_FILE_SIZE, bytes);
    const bool pem = bytes.contains(PEM_BOUNDARY);
    const std::string key_name = key_path_->filename().string();

    PasswordRequest request{password_.empty() ? nullptr : &password_, false};
    private_key_ = decode_key(bytes, pem, request);
    if (!private_key_) {
        const pdfsign::OpensslErrors errors = pdfsign::OpensslErrors::drain();
        if (request.asked && !request.password) {
            // The key is encrypted and no password was typed. Loading it once
            // more without one could only fail the same way, so say so now.
            // (The opposite case, a password typed for an unencrypted key,
            // never gets here: OpenSSL does not ask for it.)
            throw SignerError(pdfsign::ErrorKind::PasswordMissing,
                              "The private key in \"" + key_name + "\" is encrypted; enter its password");
        } else if (request.asked && errors.unsupported()) {
            throw SignerError(pdfsign::ErrorKind::KeyUnsupported, "The private key in \"" + key_name +
                              "\" is encrypted with an algorithm that is not supported (" +
                              errors.first_reason("unsupported") + ")");
        } else if (request.asked) {
            // Wrong password: the padding check fails or, now and then, the
            // decrypted bytes unpad but are no key. Both are "bad decrypt".
            throw SignerError(pdfsign::ErrorKind::WrongPassword, "Cannot decrypt the private key in \"" + key_name +
                              "\": bad decrypt (wrong password?)");
        } else if (pem && bytes.contains("-----BEGIN CERTIFICATE") &&
                   !bytes.contains("PRIVATE KEY-----")) {
            throw SignerError("\"" + key_name + "\" holds a certificate, not a private key");
        } else {
            throw SignerError("\"" + key_name + "\" is not a private key in PEM or DER form");
        }
    }

    // A key that does not match the certificate would make a signature that
    // no validator accepts; better to say so now than after signing.
    ERR_clear_error();
    if (X509_check_private_key(certificate_.get(), private_key_.get()) != 1) {
        ERR_clear_error();
        throw SignerError("The private key in \"" + key_name +
                          "\" does not belong to the certificate \"" +
                          cert_path_.filename().string() + "\"");
    }
    additional_certs_.reset();
}

void PDFSigner::open_token(const std::vector<fs::path>& pkcs11_modules, pdfsign::PinPrompt pin_prompt) {
    // The prompt lends the PIN this object holds (and wipes) to each login;
    // the signer it goes to is owned here too, so it never outlives it. A key
    // that wants its own PIN is asked through `pin_prompt` when there is
    // one: the token's PIN is not necessarily the key's.
    auto prompt = [this, ask = std::move(pin_prompt)](const pdfsign::PinRequest& request) -> std::optional<std::string> {
        const bool own_pin = request.purpose == pdfsign::PinRequest::Purpose::Key;
        if (ask && (own_pin || password_.empty()))
            return ask(request);
        if (password_.empty())
            return std::nullopt;
        return password_;
    };
    adopt_signer([&] { return open_token_signer(cert_path_.string(), pkcs11_modules, prompt); });
}

void PDFSigner::open_keychain() {
    adopt_signer([&] { return open_keychain_signer(cert_path_.string()); });
}

void PDFSigner::adopt_signer(const std::function<std::unique_ptr<pdfsign::DigestSigner>()>& open) {
    try {
        token_signer_ = open();
        certificate_ = pdfsign::x509_ref(token_signer_->certificate());
        pdfsign::check_signing_certificate(certificate_.get(), std::time(nullptr));
    } catch (const pdfsign::Error& e) {
        token_signer_.reset();
        throw SignerError(e.kind(), e.what());
    }
    key_path_.reset();
    additional_certs_.reset();
}

pdfsign::Credential PDFSigner::signing_credential() const {
    pdfsign::Credential credential;
    credential.key = pdfsign::pkey_ref(private_key_.get());
    credential.certificate = pdfsign::x509_ref(certificate_.get());
    if (additional_certs_)
        for (const auto& cert : *additional_certs_)
            credential.chain.push_back(pdfsign::x509_ref(cert.get()));
    return credential;
}

} // namespace quillora
