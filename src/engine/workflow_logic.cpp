/*
 * Turns the main window's current choices into plain values: a step number, a sign-gate result
 * that lists what is still missing, and the status text built from that list. gate decides whether
 * a separate key is needed by classifying the certificate path with is_pkcs12_path and
 * is_identity_reference. It then collects the missing items in a fixed order. gate_status_text
 * joins missing_item_text for each item, and strip_colons removes any colons and outer blanks from
 * the translated labels.
 */
#include "workflow_logic.h"

#include "signing_identities.h"
#include "translations.h"

#include <algorithm>
#include <cctype>

namespace quillora {

namespace {

// Each byte goes through std::tolower as unsigned char, because a negative char value passed to
// tolower is undefined.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// A fixed set of blanks that does not depend on the locale, used by strip_colons to trim both
// ends.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

bool is_pkcs12_path(std::string_view path) {
    // Only the part after the last '/' is examined, so a dot in a folder name does not count;
    // backslashes are not treated as separators.
    const auto slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // A hidden file such as ".p12" has a name, not an extension.
    const auto first_non_dot = name.find_first_not_of('.');
    if (first_non_dot == std::string_view::npos)
        return false;
    name.remove_prefix(first_non_dot);
    // Example: "scan.final.PFX" yields ".PFX", lowered to ".pfx", so true; "..p12" loses both
    // leading dots and leaves "p12", which has no dot, so false.
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos)
        return false;
    const std::string ext = lower_ascii(name.substr(dot));
    return ext == ".p12" || ext == ".pfx";
}

int compute_step(bool has_pdf, bool has_cert, bool has_position) {
    // Each later true flag overrides the earlier ones, so only the highest true flag counts:
    // (true, false, true) gives 3.
    int step = 0;
    if (has_pdf)
        step = 1;
    if (has_cert)
        step = 2;
    if (has_position)
        step = 3;
    return step;
}

GateResult gate(bool has_pdf, const std::optional<std::string>& cert_path, bool has_key,
                bool has_position) {
    // A PKCS#12 file, a card and the keychain hold the key with the certificate.
    const bool key_needed = !cert_path || !(is_pkcs12_path(*cert_path) || is_identity_reference(*cert_path));
    // With no certificate path, key_needed is true, so an empty choice lists both Certificate and
    // PrivateKey when has_key is false.
    GateResult result;
    if (!has_pdf)
        result.missing.push_back(MissingItem::Pdf);
    if (!cert_path)
        result.missing.push_back(MissingItem::Certificate);
    if (key_needed && !has_key)
        result.missing.push_back(MissingItem::PrivateKey);
    if (!has_position)
        result.missing.push_back(MissingItem::Position);
    // can_sign is derived only from the list, so the two fields cannot disagree.
    result.can_sign = result.missing.empty();
    return result;
}

std::string strip_colons(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != ':')
            out.push_back(c);
    // Trimming runs after colon removal, so "Certificate :" becomes "Certificate" rather than
    // keeping the blank that stood before the colon.
    const auto begin = std::find_if_not(out.begin(), out.end(), is_space);
    const auto end = std::find_if_not(out.rbegin(), out.rend(), is_space).base();
    // For an all-blank or empty result, the forward search stops at the end and the reverse one at
    // the start, so begin is not before end and an empty string comes back.
    return begin < end ? std::string(begin, end) : std::string();
}

std::string missing_item_text(MissingItem item) {
    switch (item) {
    case MissingItem::Pdf:
        return "PDF";
    case MissingItem::Certificate:
        return strip_colons(t("certificate"));
    case MissingItem::PrivateKey:
        return strip_colons(t("private_key"));
    case MissingItem::Position:
        // The position text is used as translated, without stripping colons.
        return t("position");
    }
    // Reached only for a value outside the listed enumerators.
    return {};
}

std::string gate_status_text(const GateResult& result) {
    if (result.can_sign)
        return t("ready_to_sign");
    // Example: missing {Pdf, Position} gives the "missing" text, a blank, "PDF", ", " and then the
    // position text.
    std::string text = t("missing") + " ";
    for (std::size_t i = 0; i < result.missing.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += missing_item_text(result.missing[i]);
    }
    return text;
}

} // namespace quillora
