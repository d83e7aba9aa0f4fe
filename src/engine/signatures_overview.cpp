/*
 * Turns the verifier's document and signature results into the window's texts: the card line, the
 * dialog's rows and detail blocks, the questions asked before signing, and the steps for trusting
 * a certificate. signatures_line is the core, and the signing question, the certified refusal and
 * the after-signing verdict embed its text. Wording comes from Translator keys, except the Czech
 * plural forms, which are built here from the verdict words. Settings are read fresh by
 * window_verify_options and trust_certificate, and trust_certificate also writes a PEM file and
 * merges the new path into the trust anchor list.
 */
#include "signatures_overview.h"

#include "settings.h"
#include "translations.h"
#include "trust_anchors.h"
#include "verification_report.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>
#include <system_error>

namespace quillora {

using namespace pdfsign::verify;

namespace {

bool czech(std::string_view language) { return language == "cs"; }

std::string text(std::string_view language, std::string_view key, const TextArgs& args = {}) {
    return Translator(language).get(key, args);
}

// Czech counts take three forms: 1, 2-4, and the rest.
int czech_form(std::size_t n) { return n == 1 ? 0 : (n >= 2 && n <= 4) ? 1 : 2; }

// The reason sentence inside a line: no full stop, first letter small
// (the Czech texts open with at most Č or Ř beyond ASCII).
std::string reason_in_line(Reason reason, std::string_view language) {
    std::string s = verification_reason_text(reason, language);
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    // The capital is lowered only when the second character is not also a capital, so a leading
    // acronym such as "OCSP" keeps its case. Č and Ř take two bytes in UTF-8, so they are swapped
    // as strings rather than by shifting a char.
    if (s.size() > 1 && s[0] >= 'A' && s[0] <= 'Z' && !(s[1] >= 'A' && s[1] <= 'Z'))
        s[0] = static_cast<char>(s[0] - 'A' + 'a');
    else if (s.rfind("Č", 0) == 0)
        s.replace(0, std::string("Č").size(), "č");
    else if (s.rfind("Ř", 0) == 0)
        s.replace(0, std::string("Ř").size(), "ř");
    return s;
}

// "1 signature is INVALID" / "2 podpisy jsou NEPLATNÉ".
std::string count_phrase(std::size_t n, Verdict verdict, std::string_view language) {
    const std::string word = verification_verdict_text(verdict, language);
    const std::string count = std::to_string(n);
    // English gives "0 signatures are" for zero, because only n == 1 takes the singular.
    if (!czech(language))
        return count + (n == 1 ? " signature is " : " signatures are ") + word;
    // The verdict words are adjectives ending in Ý: NEPLATNÝ, NEPLATNÉ, NEPLATNÝCH.
    const std::string stem = word.size() >= 2 ? word.substr(0, word.size() - std::string("Ý").size()) : word;
    // Worked examples: n=1 gives "1 podpis je NEPLATNÝ", n=3 gives "3 podpisy jsou NEPLATNÉ", and
    // n=5 or n=0 gives "5 podpisů je NEPLATNÝCH".
    switch (czech_form(n)) {
    case 0: return count + " podpis je " + word;
    case 1: return count + " podpisy jsou " + stem + "É";
    default: return count + " podpisů je " + stem + "ÝCH";
    }
}

// Falls back in order: the certificate's common name, the name the signature claims, the time
// stamp authority (for document time stamps only), and then the form field name.
std::string signer_name(const SignatureResult& s) {
    if (s.signer && !s.signer->common_name.empty())
        return s.signer->common_name;
    if (!s.signer_name_claimed.empty())
        return s.signer_name_claimed;
    if (s.kind == SignatureKind::DocumentTimestamp && !s.timestamp.authority.empty())
        return s.timestamp.authority;
    return s.field_name;
}

// Only 1 and 2 have their own keys; any other value, 3 or not, is worded as sig_p3.
std::string permissions_words(int p, std::string_view language) {
    switch (p) {
    case 1: return text(language, "sig_p1");
    case 2: return text(language, "sig_p2");
    default: return text(language, "sig_p3");
    }
}

// Who made the document's signatures: the first signer and how many others
// (document time stamps are no one's signature and are not counted).
std::string who_signed(const DocumentResult& doc, std::string_view language) {
    std::vector<const SignatureResult*> signers;
    for (const auto& s : doc.signatures)
        if (s.kind != SignatureKind::DocumentTimestamp && !s.removed)
            signers.push_back(&s);
    // Only document time stamps or removed signatures remain, so the first signature of any kind
    // is named. This calls front() and needs at least one signature, which signatures_line checks
    // before calling.
    if (signers.empty()) {
        const SignatureResult& first = doc.signatures.front();
        return text(language, "sig_timestamped_by", {{"name", signer_name(first)}});
    }
    const SignatureResult& first = *signers.front();
    // A qualified status is named only where it holds: a valid signature.
    const std::string badge =
        first.verdict == Verdict::Valid ? verification_badge_text(first.badge, language) : std::string();
    // A certification is worded as such even when the signer has a badge; the badge wording is
    // used only for a plain signature.
    std::string who = first.kind == SignatureKind::Certification
                          ? text(language, "sig_certified_by",
                                 {{"name", signer_name(first)},
                                  {"permissions", permissions_words(first.docmdp_permissions, language)}})
                      : !badge.empty() ? text(language, "sig_badge_by", {{"badge", badge}, {"name", signer_name(first)}})
                                       : text(language, "sig_signed_by", {{"name", signer_name(first)}});
    // The Czech "others" word follows czech_form: 1 gives "1 další", 6 gives "6 dalších".
    const std::size_t others = signers.size() - 1;
    if (others == 0)
        return who;
    const std::string n = std::to_string(others);
    std::string more;
    if (!czech(language))
        more = others == 1 ? "1 other" : n + " others";
    else
        more = n + (czech_form(others) == 2 ? " dalších" : " další");
    return text(language, "sig_and_others", {{"who", who}, {"others", more}});
}


// Standard base64 with padding. Full 3-byte groups give four characters, and a tail of one byte
// gives two characters plus "==" (for example "M" becomes "TQ=="), while a tail of two bytes gives
// three plus "=".
std::string base64(const std::string& bytes) {
    static const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

} // namespace

SignatureMark signature_mark(Verdict verdict) {
    switch (verdict) {
    case Verdict::Valid: return SignatureMark::Good;
    case Verdict::Untrusted:
    case Verdict::Indeterminate: return SignatureMark::Warning;
    case Verdict::Invalid: return SignatureMark::Bad;
    }
    // Reached only for a value outside the four listed verdicts, which is marked bad.
    return SignatureMark::Bad;
}

SignaturesLine signatures_line(const DocumentResult& doc, std::string_view language) {
    SignaturesLine line;
    // An unreadable file is shown with a bad mark even though its signatures are unknown.
    if (!doc.readable) {
        line.shown = true;
        line.mark = SignatureMark::Bad;
        line.text = text(language, "sig_cannot_check", {{"error", doc.error}});
        return line;
    }
    // Returns the default line, with shown false and no text.
    if (doc.signatures.empty())
        return line;
    line.shown = true;
    line.mark = signature_mark(doc.verdict);
    // The choice between "one" and "all" counts every signature, document time stamps and removed
    // ones included.
    if (doc.verdict == Verdict::Valid) {
        line.text = who_signed(doc, language) + " — " +
                    text(language, doc.signatures.size() == 1 ? "sig_valid_one" : "sig_valid_all");
        return line;
    }
    // The worst verdict decides what is said, with the first such signature's reason.
    std::size_t count = 0;
    const SignatureResult* first = nullptr;
    // Counts the signatures whose verdict equals the document's. For example, a document that is
    // UNTRUSTED with two untrusted signatures and one valid one gives "2 signatures are UNTRUSTED:
    // <reason of the first>". If none match, Reason::Ok's text is used.
    for (const auto& s : doc.signatures)
        if (s.verdict == doc.verdict) {
            ++count;
            if (!first)
                first = &s;
        }
    const std::string what = count_phrase(count, doc.verdict, language) + ": " +
                             reason_in_line(first ? first->reason : Reason::Ok, language);
    // An INVALID line leaves out who signed.
    line.text = doc.verdict == Verdict::Invalid ? what : who_signed(doc, language) + " — " + what;
    return line;
}

VerifyOptions window_verify_options() {
    VerifyOptions options;
    const Settings settings = load_settings();
    // A missing key or a non-boolean value falls back to true, that is online; only an explicit
    // false makes the check offline.
    options.offline = !settings_bool(settings, CHECK_REVOCATION_ONLINE_SETTING).value_or(true);
    options.trust_files = configured_trust_anchors();
    return options;
}

std::optional<std::string> invalid_signature_question(const DocumentResult& doc, std::string_view language) {
    // Triggered by any single INVALID signature, whatever the document's overall verdict.
    const bool invalid = doc.readable && std::any_of(doc.signatures.begin(), doc.signatures.end(), [](const auto& s) {
                             return s.verdict == Verdict::Invalid;
                         });
    if (!invalid)
        return std::nullopt;
    return text(language, "sig_invalid_question", {{"line", signatures_line(doc, language).text}});
}

std::string after_signing_verdict(const DocumentResult& doc, std::string_view language) {
    if (doc.readable && !doc.signatures.empty() && doc.verdict == Verdict::Valid)
        return text(language, "sig_after_valid");
    // The new signature is the one of the last revision.
    const auto newest = std::max_element(doc.signatures.begin(), doc.signatures.end(),
                                         [](const auto& a, const auto& b) { return a.revision < b.revision; });
    // All of these must hold: the newest signature is not removed, it fails only for want of a
    // trust anchor, and every other signature is VALID.
    const bool only_untrusted =
        doc.readable && newest != doc.signatures.end() && !newest->removed && doc.verdict == Verdict::Untrusted &&
        newest->verdict == Verdict::Untrusted && newest->reason == Reason::NoTrustAnchor &&
        std::all_of(doc.signatures.begin(), doc.signatures.end(),
                    [&](const auto& s) { return &s == &*newest || s.verdict == Verdict::Valid; });
    if (only_untrusted)
        return text(language, "sig_after_untrusted");
    return signatures_line(doc, language).text;
}

std::optional<std::string> certified_refusal(const DocumentResult& doc, std::string_view language) {
    // Tests only for a certification that is not removed and has permissions 1; it does not look
    // at which revision the certification is in.
    const bool locked = doc.readable && std::any_of(doc.signatures.begin(), doc.signatures.end(), [](const auto& s) {
                            return s.kind == SignatureKind::Certification && s.docmdp_permissions == 1 && !s.removed;
                        });
    if (!locked)
        return std::nullopt;
    return text(language, "sig_certified_refusal", {{"line", signatures_line(doc, language).text}});
}

SignatureRow signature_row(const SignatureResult& s, std::string_view language) {
    SignatureRow row;
    row.mark = signature_mark(s.verdict);
    row.verdict = verification_verdict_text(s.verdict, language);
    row.signer = signer_name(s);
    // The time-stamped time takes precedence over the claimed time, and the field stays empty when
    // there is neither.
    if (s.reference_time_from_timestamp)
        row.time = verification_time_text(s.timestamp.time) + " (" + text(language, "sig_time_stamped") + ")";
    else if (s.claimed_time)
        row.time = verification_time_text(*s.claimed_time) + " (" + text(language, "sig_time_claimed") + ")";
    if (s.removed)
        row.changes = text(language, "sig_removed");
    else
        row.changes = text(language, std::string("sig_changes_") + change_level_code(s.changes.level));
    row.level = pades_code(s.level);
    // The page is stored from 0 and shown from 1. An invisible signature, or one with a negative
    // page, is shown as "invisible".
    row.place = s.field_name + ", " +
                (s.visible && s.page >= 0 ? text(language, "sig_page", {{"page", std::to_string(s.page + 1)}})
                                          : text(language, "sig_invisible"));
    row.trust = verification_anchor_text(s, language);
    row.qualification = verification_badge_text(s.badge, language);
    if (s.timestamp.qualified)
        row.qualification += (row.qualification.empty() ? "" : ", ") + text(language, "sig_qualified_timestamp");
    return row;
}

std::string signature_details_text(const DocumentResult& doc, std::size_t index, std::string_view language) {
    // The report is a heading, then one block per signature, each after a blank line.
    const std::string report = verification_text(doc, language);
    // Each pass skips one "\n\n", so the first pass moves past the heading. Index 0 starts at the
    // first block, and an index past the last block returns an empty string.
    std::size_t at = 0;
    for (std::size_t block = 0; block <= index; ++block) {
        at = report.find("\n\n", at);
        if (at == std::string::npos)
            return {};
        at += 2;
    }
    const std::size_t end = report.find("\n\n", at);
    // The result keeps one newline of the separator after the block. The last block runs to the
    // end of the report.
    return report.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
}

const CertificateInfo* certificate_to_trust(const SignatureResult& s) {
    // Returns null when the verdict is not UNTRUSTED, when the certificate is already trusted, or
    // when the chain's last certificate has no DER bytes.
    if (s.verdict != Verdict::Untrusted || s.trusted || s.chain.empty() || s.chain.back().certificate.der.empty())
        return nullptr;
    return &s.chain.back().certificate;
}

std::string fingerprint_text(const std::string& hex) {
    std::string out;
    // Works on pairs of characters: "ABCDEF" gives "AB:CD:EF", and an odd length leaves a lone
    // last character.
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        if (!out.empty())
            out += ':';
        out += hex.substr(i, 2);
    }
    return out;
}

std::string trust_question(const CertificateInfo& certificate, std::string_view language) {
    return text(language, "sig_trust_question",
                {{"name", certificate.common_name},
                 {"subject", certificate.subject},
                 {"fingerprint", fingerprint_text(certificate.sha256)}});
}

std::filesystem::path trusted_certificates_folder() {
    return settings_file().parent_path() / ".quillora_trusted_certificates";
}

std::filesystem::path trust_certificate(const CertificateInfo& certificate) {
    if (certificate.der.empty() || certificate.sha256.empty())
        throw std::runtime_error("the certificate is not available");
    const std::filesystem::path folder = trusted_certificates_folder();
    std::error_code ec;
    // A failure to create the folder is not reported here; it surfaces as the write failure below.
    std::filesystem::create_directories(folder, ec);
    // Naming the file by fingerprint means trusting the same certificate again rewrites the same
    // file, and the list check below then adds nothing.
    const std::filesystem::path path = folder / (certificate.sha256 + ".pem");
    std::string pem = "-----BEGIN CERTIFICATE-----\n";
    const std::string body = base64(certificate.der);
    // The PEM body is wrapped at 64 characters per line.
    for (std::size_t i = 0; i < body.size(); i += 64)
        pem += body.substr(i, 64) + "\n";
    pem += "-----END CERTIFICATE-----\n";
    if (!write_file_atomically(path, pem))
        throw std::runtime_error("cannot write " + path.string());
    // The list is re-read right before saving. It drops any non-string entries, and the whole list
    // is written back as the only changed key.
    std::vector<std::string> anchors = settings_string_list(load_settings(), TRUST_ANCHORS_SETTING);
    if (std::find(anchors.begin(), anchors.end(), path.string()) == anchors.end()) {
        anchors.push_back(path.string());
        Settings changes = Settings::object();
        changes[TRUST_ANCHORS_SETTING] = anchors;
        save_settings(changes);
    }
    return path;
}

} // namespace quillora
