/*
 * Gathers the certificates a user could sign with from PKCS#11 tokens and the keychain, and turns
 * them into display rows that say whether and why each can sign. It also keeps the user's extra
 * module paths in the settings. list_signing_identities fills an IdentityListing and shares one
 * set of seen references across every source, so a reference reached twice is listed once, from
 * the source read first. A source that fails becomes a ListingProblem instead of ending the
 * listing. identity_choices then judges that list at a given time and picks a row to preselect,
 * while reference_summary names a reference without touching a token.
 */
#include "signing_identities.h"

#include "keychain_identities.h"
#include "reach_counts.h"
#include "settings.h"
#include "token_credentials.h"
#include "translations.h"

#include "pdfsign/crypto/cms.h"
#include "pdfsign/crypto/digest_signer.h"
#include "pdfsign/crypto/pkcs11.h"

#include <openssl/x509v3.h>

#include <algorithm>
#include <set>

namespace quillora {

namespace {

namespace fs = std::filesystem;

// Returns the first commonName entry as UTF-8; index -1 starts the search before the first entry.
// A name without CN, or whose CN cannot be converted, falls back to the one-line form of the whole
// name after the error queue is cleared. X509_NAME_oneline cuts that form to fit the 512-byte
// buffer.
std::string common_name(const X509_NAME* name) {
    const int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (at >= 0) {
        const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, data);
        if (length >= 0) {
            std::string out(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
            OPENSSL_free(utf8);
            return out;
        }
    }
    pdfsign::openssl_clear_errors();
    char buffer[512];
    X509_NAME_oneline(name, buffer, sizeof buffer);
    return buffer;
}

// Why the certificate cannot sign, in the row's words; "" when it can.
std::string unusable_reason(const SigningIdentity& identity, std::time_t now, const Translator& texts) {
    // Checks run in a fixed order and the first failure becomes the row's reason: unreadable, then
    // validity and usage, then key algorithm, then missing key. A certificate both expired and
    // keyless therefore reads as expired.
    X509* cert = identity.certificate.get();
    if (!cert)
        return texts.get("identity_unreadable");
    try {
        pdfsign::check_signing_certificate(cert, now);
    } catch (const pdfsign::Error& error) {
        // A date is shown only when the certificate's bound converts to a time; otherwise the
        // dateless reason is used. Every other error kind reads as unreadable.
        switch (error.kind()) {
        case pdfsign::ErrorKind::CertificateExpired:
            if (const auto until = pdfsign::asn1_time_to_time_t(X509_get0_notAfter(cert)))
                return texts.get("identity_expired", {{"date", pdfsign::utc_text(*until, false)}});
            return texts.get("reason_certificate_expired");
        case pdfsign::ErrorKind::CertificateNotYetValid:
            if (const auto from = pdfsign::asn1_time_to_time_t(X509_get0_notBefore(cert)))
                return texts.get("identity_not_yet_valid", {{"date", pdfsign::utc_text(*from, false)}});
            return texts.get("reason_certificate_not_yet_valid");
        case pdfsign::ErrorKind::CertificateNotForSigning:
            return texts.get("identity_wrong_usage");
        default:
            return texts.get("identity_unreadable");
        }
    }
    try {
        (void)pdfsign::signature_algorithm_for(cert);
    } catch (const pdfsign::Error&) {
        return texts.get("reason_key_unsupported");
    }
    if (identity.key_missing)
        return texts.get("identity_no_key");
    return {};
}

// True only when a keyUsage extension is present with the nonRepudiation bit set. A certificate
// without the extension, which key_usage_text calls "any", does not count here.
bool has_non_repudiation(X509* cert) {
    const std::uint32_t flags = X509_get_extension_flags(cert);
    return (flags & EXFLAG_KUSAGE) != 0 && (X509_get_key_usage(cert) & KU_NON_REPUDIATION) != 0;
}

void add_token_identities(const pdfsign::Pkcs11Modules& modules, std::set<std::string>& seen,
                          IdentityListing& listing) {
    // seen is shared with the listing's other sources, so of two entries with the same URI the one
    // met first is kept.
    for (auto& found : modules.identities()) {
        // A module registered with p11-kit and added by path as well shows
        // its tokens twice.
        if (!seen.insert(found.uri).second)
            continue;
        SigningIdentity identity;
        identity.reference = found.uri;
        identity.token_label = found.token_label;
        identity.certificate = std::move(found.certificate);
        listing.identities.push_back(std::move(identity));
    }
}

} // namespace

bool is_identity_reference(const std::string& certificate_choice) {
    return is_token_reference(certificate_choice) || is_keychain_reference(certificate_choice);
}

// Rows follow the input one for one, so a row index is also the identity's index. Subject, issuer,
// date and usage stay empty when there is no certificate.
IdentityChoices identity_choices(const std::vector<SigningIdentity>& identities, std::time_t now,
                                 std::string_view language, const std::optional<std::string>& current) {
    const Translator texts(language);
    IdentityChoices choices;
    for (const SigningIdentity& identity : identities) {
        IdentityRow row;
        row.reference = identity.reference;
        row.location = identity.in_keychain ? texts.get("keychain_location") : identity.token_label;
        row.reason = unusable_reason(identity, now, texts);
        row.usable = row.reason.empty();
        if (X509* cert = identity.certificate.get()) {
            row.subject = pdfsign::certificate_display_name(cert);
            row.issuer = common_name(X509_get_issuer_name(cert));
            if (const auto until = pdfsign::asn1_time_to_time_t(X509_get0_notAfter(cert)))
                row.valid_until = pdfsign::utc_text(*until, false);
            row.key_usage = key_usage_text(cert);
            row.non_repudiation = has_non_repudiation(cert);
        }
        choices.rows.push_back(std::move(row));
    }
    const auto first = [&](auto&& wanted) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < choices.rows.size(); ++i)
            if (choices.rows[i].usable && wanted(choices.rows[i]))
                return i;
        return std::nullopt;
    };
    // Three tries, each limited to usable rows by first. Example: rows [expired A, usable B,
    // usable C with nonRepudiation] and current naming A: A is skipped, and the second try picks C
    // (index 2). With current naming B the result is 1. With no usable row, preselected stays
    // empty.
    if (current)
        choices.preselected = first([&](const IdentityRow& row) { return row.reference == *current; });
    if (!choices.preselected)
        choices.preselected = first([](const IdentityRow& row) { return row.non_repudiation; });
    if (!choices.preselected)
        choices.preselected = first([](const IdentityRow&) { return true; });
    return choices;
}

// Sources are read in a fixed order: registered modules, then each path, then the keychain. That
// order decides which duplicate survives, because seen keeps the first.
IdentityListing list_signing_identities(const std::vector<fs::path>& module_paths) {
    count_reach(Reach::Pkcs11Modules);
    IdentityListing listing;
    std::set<std::string> seen;
    // Turns a pdfsign::Error into a ListingProblem with its kind, and any other std::exception
    // into one of kind Other, so the next source is still read.
    const auto problem = [&](auto&& list) {
        try {
            list();
        } catch (const pdfsign::Error& error) {
            listing.problems.push_back({error.kind(), error.what()});
        } catch (const std::exception& error) {
            listing.problems.push_back({pdfsign::ErrorKind::Other, error.what()});
        }
    };
    problem([&] {
        pdfsign::ensure_openssl_providers();
        const pdfsign::Pkcs11Modules registered({}, true);
        add_token_identities(registered, seen, listing);
    });
    // One at a time, so one that does not load keeps nobody else's tokens out.
    for (const fs::path& path : module_paths)
        problem([&] {
            const pdfsign::Pkcs11Modules one({path}, false);
            add_token_identities(one, seen, listing);
        });
    problem([&] {
        // Keychain entries pass through the same seen set under their keychain reference.
        // in_keychain makes their row show the keychain word instead of a token label.
        for (auto& found : keychain_identities()) {
            if (!seen.insert(found.reference).second)
                continue;
            SigningIdentity identity;
            identity.reference = std::move(found.reference);
            identity.in_keychain = true;
            identity.certificate = std::move(found.certificate);
            listing.identities.push_back(std::move(identity));
        }
    });
    return listing;
}

std::vector<fs::path> configured_pkcs11_modules() {
    std::vector<fs::path> paths;
    for (const std::string& path : settings_string_list(load_settings(), PKCS11_MODULES_SETTING))
        paths.emplace_back(path);
    return paths;
}

// Duplicates are found by exact comparison of path.string(), so two spellings of one file are both
// stored. save_settings receives an object holding only the module list key.
void add_configured_pkcs11_module(const fs::path& path) {
    std::vector<std::string> paths = settings_string_list(load_settings(), PKCS11_MODULES_SETTING);
    if (std::find(paths.begin(), paths.end(), path.string()) != paths.end())
        return;
    paths.push_back(path.string());
    Settings changes = Settings::object();
    changes[PKCS11_MODULES_SETTING] = paths;
    save_settings(changes);
}

void check_pkcs11_module(const fs::path& path) {
    count_reach(Reach::Pkcs11Modules);
    // Constructing a module set from this path alone is the whole check. Any exception from the
    // constructor reaches the caller, and the modules are released on return.
    const pdfsign::Pkcs11Modules one({path}, false);
}

// The keychain test runs first, so a keychain reference is never parsed as a URI. For a pkcs11:
// URI the token label is preferred, then the serial, then "?", and an object part is appended.
// Example: token "Card", object "Sig" gives "Card: Card / Sig" in English. A reference that fails
// to parse is returned untranslated.
std::string reference_summary(const std::string& reference, std::string_view language) {
    const Translator texts(language);
    if (is_keychain_reference(reference))
        return texts.get("keychain_location");
    try {
        const pdfsign::Pkcs11Uri uri = pdfsign::parse_pkcs11_uri(reference);
        std::string out = uri.token.value_or(uri.serial.value_or("?"));
        if (uri.object)
            out += " / " + *uri.object;
        return texts.get("token_certificate", {{"token", out}});
    } catch (const pdfsign::Error&) {
        return reference;
    }
}

} // namespace quillora
