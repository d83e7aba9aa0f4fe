/*
 * Turns the verifier's results into a report for people, in English or Czech, and into JSON for
 * programs, and derives the process exit code from them. verification_text and verification_json
 * walk the same DocumentResult: first the trusted lists the document was checked against, then
 * each signature's verdict, reason, coverage, integrity, certificates, time stamp, proofs of
 * existence and the changes made after it. Short labels come from one two-language table looked up
 * by key. Whole sentences come from tables keyed by enum, and change messages come from a
 * Translator. Times are shown in UTC, as "YYYY-MM-DD HH:MM:SS UTC" in text and as ISO 8601 ending
 * in Z in JSON.
 */
#include "verification_report.h"

#include "translations.h"

#include <ctime>
#include <map>
#include <sstream>

namespace quillora {

using namespace pdfsign::verify;

namespace {

// Only the exact code "cs" selects Czech; every other value, "cs-CZ" and the empty string
// included, gets English.
bool czech(std::string_view language) { return language == "cs"; }

// The report's own words; the window will show the same.
const std::map<std::string, std::pair<const char*, const char*>>& words() {
    // Built once, on the first call, and shared by every later call; C++11 makes that first
    // initialisation safe even when two threads reach it at once. Each entry pairs the English
    // text with the Czech one.
    static const std::map<std::string, std::pair<const char*, const char*>> table = {
        {"document", {"Document", "Dokument"}},
        {"unreadable", {"The file cannot be verified", "Soubor nelze ověřit"}},
        {"no_signatures", {"The document has no signature.", "Dokument nemá žádný podpis."}},
        {"repaired", {"The file needed repairs to be read.", "Soubor bylo nutné pro čtení opravit."}},
        {"signature", {"Signature", "Podpis"}},
        {"field", {"Field", "Pole"}},
        {"kind", {"Kind", "Druh"}},
        {"approval", {"approval signature", "schvalovací podpis"}},
        {"certification", {"certification", "certifikace"}},
        {"document_timestamp", {"document time stamp", "časové razítko dokumentu"}},
        {"p1", {"no changes permitted", "změny nejsou povoleny"}},
        {"p2", {"form filling and signing permitted", "povoleno vyplňování formulářů a podepisování"}},
        {"p3", {"form filling, signing and comments permitted", "povoleno vyplňování, podepisování a komentáře"}},
        {"place", {"Placed", "Umístění"}},
        {"invisible", {"invisible", "neviditelný"}},
        {"page", {"page", "strana"}},
        {"revision", {"Signed revision", "Podepsaná revize"}},
        {"of", {"of", "z"}},
        {"removed", {"removed in a later revision", "odstraněn v pozdější revizi"}},
        {"coverage", {"Coverage", "Rozsah"}},
        {"whole_file", {"the whole file", "celý soubor"}},
        {"revision_cov", {"revision {k}; later changes are listed below", "revize {k}; pozdější změny jsou uvedeny níže"}},
        {"nonstandard", {"not a standard range", "nestandardní rozsah"}},
        {"integrity", {"Integrity", "Integrita"}},
        {"intact", {"intact", "neporušena"}},
        {"broken", {"broken", "porušena"}},
        {"not_checked", {"not checked", "neověřena"}},
        {"signer", {"Signer", "Podepsal"}},
        {"issuer", {"Issuer", "Vydavatel"}},
        {"serial", {"Serial", "Sériové číslo"}},
        {"validity", {"Valid", "Platnost"}},
        {"key_usage", {"Key usage", "Použití klíče"}},
        {"qc", {"Qualified statements", "Kvalifikační prohlášení"}},
        {"chain", {"Chain", "Řetězec"}},
        {"anchor", {"trust anchor", "kotva důvěry"}},
        {"no_anchor", {"no trust anchor reached", "nedosahuje žádné kotvy důvěry"}},
        {"reference_time", {"Checked at", "Ověřeno k"}},
        {"from_timestamp", {"time of the time stamp", "čas časového razítka"}},
        {"now", {"now (no valid time stamp)", "nyní (bez platného časového razítka)"}},
        {"claimed", {"Signing time claimed by the signer", "Čas podpisu podle podepisujícího"}},
        {"reason_claimed", {"Reason given by the signer", "Důvod podle podepisujícího"}},
        {"location_claimed", {"Location given by the signer", "Místo podle podepisujícího"}},
        {"contact_claimed", {"Contact given by the signer", "Kontakt podle podepisujícího"}},
        {"timestamp", {"Time stamp", "Časové razítko"}},
        {"ts_valid", {"valid", "platné"}},
        {"ts_invalid", {"invalid", "neplatné"}},
        {"ts_trusted", {"trusted", "důvěryhodné"}},
        {"ts_untrusted", {"not trusted", "nedůvěryhodné"}},
        {"changes", {"Changes after signing", "Změny po podpisu"}},
        {"level_none", {"none", "žádné"}},
        {"level_maintenance", {"maintenance only (validation data, time stamps)", "jen údržba (ověřovací data, časová razítka)"}},
        {"level_forms", {"signatures and form filling", "podpisy a vyplnění formulářů"}},
        {"level_annotations", {"annotations", "anotace"}},
        {"level_disallowed", {"other changes", "jiné změny"}},
        {"permitted", {"permitted", "povoleny"}},
        {"not_permitted", {"NOT permitted", "NEPOVOLENY"}},
        {"pades", {"PAdES level", "Úroveň PAdES"}},
        {"rev_good", {"not revoked", "nezneplatněn"}},
        {"rev_revoked", {"REVOKED", "ZNEPLATNĚN"}},
        {"rev_unknown", {"revocation unknown", "stav zneplatnění neznámý"}},
        {"rev_not_checkable", {"revocation not checkable", "zneplatnění nelze ověřit"}},
        {"rev_not_needed", {"root: no revocation to check", "kořen: zneplatnění se neověřuje"}},
        {"detail", {"Detail", "Podrobnosti"}},
        {"user", {"added by you", "přidaná vámi"}},
        {"eutl", {"EU trusted list", "důvěryhodný seznam EU"}},
        {"badge", {"Qualification", "Kvalifikace"}},
        {"qualified_ts", {"qualified time stamp", "kvalifikované časové razítko"}},
        {"existence", {"Proof of existence", "Důkaz existence"}},
        {"ts_valid_until", {"its authority valid until", "autorita platná do"}},
        {"eutl_problem", {"EU trusted list", "Důvěryhodný seznam EU"}},
        {"lists", {"Trusted lists", "Důvěryhodné seznamy"}},
        {"list_used", {"used", "použit"}},
        {"list_refused", {"NOT USED", "NEPOUŽIT"}},
        {"list_lotl", {"list of the lists", "seznam seznamů"}},
        {"list_pivot", {"pivot of the list of the lists", "pivotní seznam seznamů"}},
        {"list_followed", {"its signers followed", "jeho podepisující převzati"}},
        {"next_update", {"next update", "další aktualizace"}},
        {"system TLS roots", {"system TLS roots (web certificates, not a list for signatures)",
                              "systémové kořeny TLS (certifikáty webu, ne seznam pro podpisy)"}},
    };
    // Returned by reference, so a lookup copies nothing until w() builds its result string.
    return table;
}

// Looks up a label and picks the Czech or the English half. A key not in the table comes back as
// is. That is what lets verification_anchor_text pass any anchor source through: "system TLS
// roots" is expanded, while an unlisted source is printed word for word. A kind_code or "p<N>"
// with no entry is printed raw too, for example "p0".
std::string w(const std::string& key, std::string_view language) {
    const auto& t = words();
    auto it = t.find(key);
    if (it == t.end())
        return key;
    return czech(language) ? it->second.second : it->second.first;
}

// The JSON form of a time. A zero time is still formatted, as "1970-01-01T00:00:00Z", so callers
// that mean "none" test for zero first and write null instead.
std::string iso(std::time_t t) {
    std::tm tm{};
    // gmtime_r is the reentrant POSIX form, so two reports built on different threads do not share
    // one static tm.
    gmtime_r(&t, &tm);
    char buf[32];
    // The 32-byte buffer comfortably holds the 20 characters of a four-digit year in this format.
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}


// Maps an empty string to JSON null and any other string to itself, so "absent" is null in the
// output, never "".
nlohmann::json opt(const std::string& s) { return s.empty() ? nlohmann::json(nullptr) : nlohmann::json(s); }

// The two validity times are always formatted, with no zero test, because every certificate has
// both.
nlohmann::json certificate_json(const CertificateInfo& c) {
    return {{"subject", c.subject},
            {"common_name", c.common_name},
            {"issuer", c.issuer},
            {"serial", c.serial},
            {"sha256", c.sha256},
            {"not_before", iso(c.not_before)},
            {"not_after", iso(c.not_after)},
            {"key_usage", c.key_usage},
            {"extended_key_usage", c.extended_key_usage},
            {"qc_statements", c.qc_statements}};
}

// One element per chain entry, in the order the verifier gave them, each with its certificate and
// its revocation result. The produced and revoked_at times are null when zero, so a status of
// "good" with no OCSP or CRL time reads as having no date.
nlohmann::json chain_json(const std::vector<ChainEntry>& chain) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& e : chain) {
        const auto& r = e.revocation;
        out.push_back({{"certificate", certificate_json(e.certificate)},
                       {"revocation",
                        {{"status", revocation_code(r.state)},
                         {"source", opt(r.source)},
                         {"method", opt(r.method)},
                         {"produced", r.produced ? nlohmann::json(iso(r.produced)) : nlohmann::json(nullptr)},
                         {"revoked_at", r.revoked_at ? nlohmann::json(iso(r.revoked_at)) : nlohmann::json(nullptr)},
                         {"reason", opt(r.revocation_reason)},
                         {"detail", opt(r.detail)}}}});
    }
    return out;
}

// Builds a phrase from the "rev_" label of the state's code, for example "rev_revoked" gives
// "REVOKED". A revoked certificate adds the time and, if known, the reason, as in "REVOKED
// 2024-03-01 10:00:00 UTC (keyCompromise)". A non-empty source adds "[method, source]".
std::string revocation_words(const RevocationResult& r, std::string_view language) {
    std::string s = w(std::string("rev_") + revocation_code(r.state), language);
    if (r.state == RevocationState::Revoked)
        s += " " + verification_time_text(r.revoked_at) + (r.revocation_reason.empty() ? "" : " (" + r.revocation_reason + ")");
    // The bracket depends on source alone; method is printed beside it even when it is empty.
    if (!r.source.empty())
        s += " [" + r.method + ", " + r.source + "]";
    return s;
}

} // namespace

namespace {

// Control characters (a line break in a claimed reason) shown as spaces,
// so a claim cannot forge lines of the report.
std::string one_line(std::string text) {
    // The cast to unsigned char matters. On platforms where char is signed, every byte of a UTF-8
    // multibyte character would be negative and so below 0x20. Without the cast, accented letters
    // in a claim would become spaces; with it, only bytes 0x00 to 0x1F and DEL are replaced.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return text;
}

// The "Trusted lists" block, shared by the three paths of verification_text: unreadable, unsigned
// and signed. A document checked against no lists gets no block at all, not even its heading.
std::string lists_text(const DocumentResult& doc, std::string_view lang) {
    if (doc.trusted_lists.empty())
        return "";
    std::ostringstream out;
    out << "  " << w("lists", lang) << ":\n";
    for (const auto& l : doc.trusted_lists) {
        // A pivot is labelled as a pivot even though it is also a list of the lists. Any other
        // list of the lists is labelled as such, and a national list shows its territory. An empty
        // territory leaves the brackets out.
        const std::string what = l.pivot ? w("list_pivot", lang)
                                 : l.kind == pdfsign::trusted_lists::ListKind::ListOfLists ? w("list_lotl", lang)
                                                                                            : l.territory;
        out << "    " << l.name << (what.empty() ? std::string() : " (" + what + ")") << ": ";
        // A used pivot only says that its signers were followed, because the next update shown for
        // lists is that of the list itself. A refused list gives the refusal sentence and then the
        // verifier's own problem text in brackets.
        if (l.used && l.pivot)
            out << w("list_used", lang) << ", " << w("list_followed", lang) << "\n";
        else if (l.used)
            out << w("list_used", lang) << ", " << w("next_update", lang) << " " << verification_time_text(l.next_update) << "\n";
        else
            out << w("list_refused", lang) << " - " << trusted_list_refusal_text(l.refusal, lang) << " (" << l.problem << ")\n";
    }
    return out.str();
}

// Same lists as lists_text, but every field is kept. Fields that only make sense for a used list
// (sequence, issued, next_update) are null for a refused one, and refusal and refusal_text are
// null for a used one. next_update and issued are also null when zero.
nlohmann::json lists_json(const DocumentResult& doc, std::string_view lang) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& l : doc.trusted_lists)
        out.push_back({{"name", l.name},
                       {"kind", l.kind == pdfsign::trusted_lists::ListKind::ListOfLists ? "list_of_lists" : "national"},
                       {"territory", opt(l.territory)},
                       {"used", l.used},
                       {"refusal", l.used ? nlohmann::json(nullptr) : nlohmann::json(pdfsign::trusted_lists::refusal_code(l.refusal))},
                       {"refusal_text", l.used ? nlohmann::json(nullptr) : nlohmann::json(trusted_list_refusal_text(l.refusal, lang))},
                       {"problem", opt(l.problem)},
                       {"next_update", l.used && l.next_update ? nlohmann::json(iso(l.next_update)) : nlohmann::json(nullptr)},
                       {"sequence", l.used ? nlohmann::json(l.sequence) : nlohmann::json(nullptr)},
                       {"issued", l.used && l.issued ? nlohmann::json(iso(l.issued)) : nlohmann::json(nullptr)},
                       {"pivot", l.pivot}});
    return out;
}

// Each change as a code, a level and a sentence. Object number 0 and a negative page both become
// null, and pages are shown one-based, so page 0 inside becomes 1 here.
nlohmann::json change_items_json(const ChangeReport& changes, std::string_view lang) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& c : changes.items)
        out.push_back({{"code", change_code(c.code)},
                       {"level", change_level_code(c.level)},
                       {"object", c.object ? nlohmann::json(c.object) : nlohmann::json(nullptr)},
                       {"role", opt(object_role_code(c.role))},
                       {"page", c.page >= 0 ? nlohmann::json(c.page + 1) : nlohmann::json(nullptr)},
                       {"field", opt(c.field)},
                       {"key", opt(c.key)},
                       {"type", opt(c.type)},
                       {"text", verification_change_text(c, lang)}});
    return out;
}

} // namespace

// The human form of a time, always in UTC whatever the machine's zone, so a report reads the same
// wherever it was made.
std::string verification_time_text(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return buf;
}

// The qualification sentence for a signature. Badge::None, and any value outside the switch, gives
// the empty string, and callers print no line for it.
std::string verification_badge_text(pdfsign::trusted_lists::Badge badge, std::string_view language) {
    using pdfsign::trusted_lists::Badge;
    switch (badge) {
    case Badge::QualifiedSignature:
        return czech(language) ? "Kvalifikovaný elektronický podpis" : "Qualified electronic signature";
    case Badge::AdvancedSignatureQualifiedCertificate:
        return czech(language) ? "Zaručený elektronický podpis založený na kvalifikovaném certifikátu"
                               : "Advanced signature with a qualified certificate";
    case Badge::QualifiedSeal:
        return czech(language) ? "Kvalifikovaná elektronická pečeť" : "Qualified electronic seal";
    case Badge::AdvancedSealQualifiedCertificate:
        return czech(language) ? "Zaručená elektronická pečeť založená na kvalifikovaném certifikátu"
                               : "Advanced seal with a qualified certificate";
    case Badge::None:
        break;
    }
    return "";
}

// Empty for an untrusted signature. An anchor from the EU trusted list names the list, for example
// "EU trusted list (CZ)". Every other anchor source goes through w(), which expands the known ones
// and returns any other unchanged.
std::string verification_anchor_text(const SignatureResult& s, std::string_view lang) {
    if (!s.trusted)
        return {};
    if (!s.trusted_list.empty() && s.anchor_source == "EU trusted list")
        return w("eutl", lang) + " (" + s.trusted_list + ")";
    return w(s.anchor_source, lang);
}

// Refusal::None has a sentence of its own, "The list is used.". Any refusal not in the table falls
// back to its machine code, so a new enum value still prints something readable.
std::string trusted_list_refusal_text(pdfsign::trusted_lists::Refusal refusal, std::string_view language) {
    using pdfsign::trusted_lists::Refusal;
    static const std::map<Refusal, std::pair<const char*, const char*>> texts = {
        {Refusal::None, {"The list is used.", "Seznam je použit."}},
        {Refusal::TooLarge, {"The file is too large for a trusted list.", "Soubor je na důvěryhodný seznam příliš velký."}},
        {Refusal::Malformed, {"The file is not well-formed XML.", "Soubor není správně utvořené XML."}},
        {Refusal::Doctype, {"The file declares a DOCTYPE (entities), which trusted lists never have.",
                            "Soubor deklaruje DOCTYPE (entity), který důvěryhodné seznamy nikdy nemají."}},
        {Refusal::TooDeep, {"The file is nested too deeply.", "Soubor je příliš hluboce vnořený."}},
        {Refusal::NotTrustedList, {"The file is not a trusted list.", "Soubor není důvěryhodný seznam."}},
        {Refusal::Unsigned, {"The list is not signed.", "Seznam není podepsán."}},
        {Refusal::SignatureShape, {"The list's signature does not cover the whole list.",
                                   "Podpis seznamu nepokrývá celý seznam."}},
        {Refusal::SignatureInvalid, {"The list was changed after signing, or its signature is broken.",
                                     "Seznam byl po podpisu změněn nebo je jeho podpis porušen."}},
        {Refusal::SignerNotTrusted, {"The list is not signed by a signer it must be signed by.",
                                     "Seznam není podepsán tím, kdo jej podepsat má."}},
        {Refusal::Expired, {"The list has expired (its next update is past).",
                            "Platnost seznamu vypršela (termín další aktualizace uplynul)."}},
        {Refusal::NoListOfLists, {"No verified list of the lists names this list's signer.",
                                  "Žádný ověřený seznam seznamů neuvádí podepisujícího tohoto seznamu."}},
        {Refusal::OfficialJournal, {"The list of the lists no longer names the Official Journal notice its signers were pinned from.",
                                    "Seznam seznamů již neuvádí oznámení v Úředním věstníku, z něhož pocházejí jeho podepisující."}},
        {Refusal::PivotChain, {"The pivot lists do not lead from the pinned signers to the signer of this list.",
                               "Pivotní seznamy nevedou od připnutých podepisujících k podepisujícímu tohoto seznamu."}},
        {Refusal::NotNeeded, {"A pivot list the current list of the lists does not need.",
                              "Pivotní seznam, který současný seznam seznamů nepotřebuje."}},
    };
    // The map is built once, on the first call, as in words().
    auto it = texts.find(refusal);
    if (it == texts.end())
        return pdfsign::trusted_lists::refusal_code(refusal);
    return czech(language) ? it->second.second : it->second.first;
}

// One sentence per verdict reason. A reason with no entry falls back to reason_code. The map is
// static, like the others, so it is built only once.
std::string verification_reason_text(Reason reason, std::string_view language) {
    static const std::map<Reason, std::pair<const char*, const char*>> texts = {
        {Reason::Ok, {"The signature is valid and the document has not been changed in a way it forbids.",
                      "Podpis je platný a dokument nebyl změněn způsobem, který podpis zakazuje."}},
        {Reason::ByteRangeMalformed, {"The signature does not say properly which bytes it signs.",
                                      "Podpis neuvádí správně, které bajty podepisuje."}},
        {Reason::ContentsMalformed, {"The signature's data is damaged or has extra bytes.",
                                     "Data podpisu jsou poškozená nebo obsahují bajty navíc."}},
        {Reason::GapNotContents, {"The unsigned part of the file is not this signature's own data (a wrapping attack).",
                                  "Nepodepsaná část souboru nejsou data tohoto podpisu (útok zabalením)."}},
        {Reason::CoverageNonstandard, {"The signed part ends neither at the end of the file nor at the end of a revision.",
                                       "Podepsaná část nekončí na konci souboru ani na konci revize."}},
        {Reason::SignatureDictMoved, {"The signature's dictionary is not where the signed revision has it.",
                                      "Slovník podpisu není tam, kde jej má podepsaná revize."}},
        {Reason::SubFilterUnknown, {"The signature's format is not supported.", "Formát podpisu není podporován."}},
        {Reason::CmsUnreadable, {"The signature's data cannot be read.", "Data podpisu nelze přečíst."}},
        {Reason::SignerCertificateMissing, {"The signature does not carry its signer's certificate.",
                                            "Podpis neobsahuje certifikát podepisujícího."}},
        {Reason::DigestMismatch, {"The signed bytes were changed after signing.", "Podepsané bajty byly po podpisu změněny."}},
        {Reason::SignatureInvalid, {"The signature value does not match the signer's key.",
                                    "Hodnota podpisu neodpovídá klíči podepisujícího."}},
        {Reason::SignedAttributesInvalid, {"The signature's attributes do not bind it to its certificate and content.",
                                           "Atributy podpisu jej neváží k jeho certifikátu a obsahu."}},
        {Reason::ChangeDisallowed, {"The document was changed after signing in a way no signature allows.",
                                    "Dokument byl po podpisu změněn způsobem, který žádný podpis nepovoluje."}},
        {Reason::ChangeNotPermitted, {"The document was changed after signing in a way its certification forbids.",
                                      "Dokument byl po podpisu změněn způsobem, který jeho certifikace zakazuje."}},
        {Reason::LockedFieldChanged, {"A form field this signature locked was changed.",
                                      "Pole formuláře uzamčené tímto podpisem bylo změněno."}},
        {Reason::VisibleFieldAfterCertification, {"A visible signature field was added after the certification.",
                                                  "Po certifikaci bylo přidáno viditelné podpisové pole."}},
        {Reason::SignatureRemoved, {"A signature of an earlier revision was removed from the document.",
                                    "Podpis z dřívější revize byl z dokumentu odstraněn."}},
        {Reason::Revoked, {"A certificate of the signature was revoked at the time it is checked for.",
                           "Certifikát podpisu byl k času ověření zneplatněn."}},
        {Reason::NotYetValid, {"The signer's certificate was not yet valid when the document was signed.",
                               "Certifikát podepisujícího ještě nebyl platný, když byl dokument podepsán."}},
        {Reason::KeyUsage, {"The signer's certificate is not meant for signing.",
                            "Certifikát podepisujícího není určen k podepisování."}},
        {Reason::ChainInvalid, {"The signer's certificate chain is broken.", "Řetězec certifikátů podepisujícího je porušen."}},
        {Reason::TimestampInvalid, {"The signature's time stamp is not valid.", "Časové razítko podpisu není platné."}},
        {Reason::NoTrustAnchor, {"The signature is intact, but its signer is not trusted (no trust anchor reached).",
                                 "Podpis je neporušený, ale podepisující není důvěryhodný (žádná kotva důvěry)."}},
        {Reason::RevocationUnknown, {"Whether a certificate was revoked could not be found out.",
                                     "Nepodařilo se zjistit, zda certifikát nebyl zneplatněn."}},
        {Reason::ExpiredNoTimestamp, {"A certificate had expired at the time it is checked for, and no time stamp proves an earlier signing.",
                                      "Certifikát k času ověření již vypršel a žádné časové razítko neprokazuje dřívější podpis."}},
        {Reason::TimestampUntrusted, {"The time stamp's authority is not trusted.", "Autorita časového razítka není důvěryhodná."}},
        {Reason::TimestampUnproven, {"The time stamp's authority is no longer valid, and no later time stamp proves when it was made.",
                                     "Autorita časového razítka již není platná a žádné pozdější časové razítko neprokazuje, kdy bylo vytvořeno."}},
        {Reason::WeakAlgorithm, {"The signature uses an algorithm that is no longer secure.",
                                 "Podpis používá algoritmus, který již není bezpečný."}},
        {Reason::FileRepaired, {"The file is damaged and had to be repaired to be read.",
                                "Soubor je poškozený a pro čtení jej bylo nutné opravit."}},
        {Reason::RevisionUnreadable, {"A revision of the document cannot be read.", "Revizi dokumentu nelze přečíst."}},
        {Reason::AlgorithmsInconsistent, {"The signature's algorithms contradict each other, as in a forged signature.",
                                          "Algoritmy podpisu si navzájem odporují, jako u padělaného podpisu."}},
        {Reason::SignedAttributesNotDer, {"The signature's signed attributes are not in the strict encoding (DER) the standard requires.",
                                          "Podepsané atributy podpisu nejsou ve striktním kódování (DER), které norma vyžaduje."}},
        {Reason::AlgorithmUnsupported, {"The signature uses an algorithm that is not supported.",
                                        "Podpis používá algoritmus, který není podporován."}},
        {Reason::SubFilterNonstandard, {"The signature is valid; it names a non-standard SubFilter and was read as a detached CMS signature.",
                                        "Podpis je platný; uvádí nestandardní SubFilter a byl přečten jako oddělený podpis CMS."}},
        {Reason::NotPadesBaseline, {"The signature is valid; its data holds the same signer twice, counted once (not PAdES baseline).",
                                    "Podpis je platný; jeho data uvádějí téhož podepisujícího dvakrát, počítán jednou (nejde o PAdES baseline)."}},
    };
    // Ordered map lookup by enum value; the enum needs only operator< for this, which scoped enums
    // have.
    auto it = texts.find(reason);
    if (it == texts.end())
        return reason_code(reason);
    return czech(language) ? it->second.second : it->second.first;
}

// English uses the machine codes themselves as its wording. Only Czech has words of its own.
std::string verification_verdict_text(Verdict verdict, std::string_view language) {
    if (!czech(language))
        return verdict_code(verdict);
    switch (verdict) {
    case Verdict::Valid: return "PLATNÝ";
    case Verdict::Untrusted: return "NEDŮVĚRYHODNÝ";
    case Verdict::Indeterminate: return "NEURČITÝ";
    case Verdict::Invalid: return "NEPLATNÝ";
    }
    // Reached only for a value outside the four named verdicts; it is printed as invalid.
    return "NEPLATNÝ";
}

// Builds the message for one change from the Translator key "change_<code>" and fills its
// placeholders. Page is shown one-based, and "what" defaults to empty, so a message that uses
// {what} reads cleanly when nothing is added. Any language other than "cs" is treated as English.
std::string verification_change_text(const Change& c, std::string_view language) {
    const Translator tr(czech(language) ? "cs" : "en");
    TextArgs args = {{"object", std::to_string(c.object)},
                     {"page", std::to_string(c.page + 1)},
                     {"name", c.field},
                     {"key", c.key},
                     {"error", c.error},
                     {"what", ""}};
    // The key starts from the code, and the visible cases below add a suffix, for example
    // "change_signature_added_visible", if change_code returns "signature_added".
    std::string key = std::string("change_") + change_code(c.code);
    switch (c.code) {
    case ChangeCode::SignatureAdded:
    case ChangeCode::EmptySignatureFieldAdded:
        // Apart: Czech words "visible" by the gender of what was added.
        key += c.visible ? "_visible" : "_invisible";
        break;
    case ChangeCode::AnnotationAdded:
        args["what"] = c.type;
        break;
    // Only the type "stream" is translated. Any other type, such as a PDF dictionary type name, is
    // shown in brackets as it is.
    case ChangeCode::ObjectChanged:
        if (!c.type.empty())
            args["what"] = " (" + (c.type == "stream" ? tr.get("change_type_stream") : c.type) + ")";
        break;
    case ChangeCode::ObjectDeleted:
    case ChangeCode::FieldRemoved:
        // The role text is itself translated with the same args, so a role message may use {name}
        // or {page}.
        if (c.role != ObjectRole::None)
            args["what"] = " (" + tr.get(std::string("change_role_") + object_role_code(c.role), args) + ")";
        break;
    default:
        break;
    }
    // The Translator decides what a missing key gives.
    return tr.get(key, args);
}

// The detail line under a signature that is not valid. Czech gets its own wording for an unproven
// time stamp, chosen by whether the English detail mentions "revoked". Otherwise, without a change
// to describe, the raw detail is returned. With one, the change text is wrapped in a sentence for
// the two change reasons and returned alone for any other.
std::string verification_detail_text(const SignatureResult& s, std::string_view language) {
    if (s.reason == Reason::TimestampUnproven && czech(language))
        return s.detail.find("revoked") != std::string::npos
                   ? "autorita časového razítka byla zneplatněna a žádné pozdější časové razítko neprokazuje, že vzniklo dříve"
                   : "platnost autority časového razítka skončila a žádné pozdější časové razítko neprokazuje, kdy bylo vytvořeno";
    if (!s.detail_change)
        return s.detail;
    const Translator tr(czech(language) ? "cs" : "en");
    const std::string what = verification_change_text(*s.detail_change, language);
    switch (s.reason) {
    case Reason::ChangeDisallowed:
        return tr.get("change_detail_disallowed", {{"what", what}});
    case Reason::ChangeNotPermitted:
        return tr.get("change_detail_not_permitted",
                      {{"what", what}, {"permissions", std::to_string(s.changes.docmdp_permissions)}});
    default:
        return what;
    }
}

// One sentence that a signature or time stamp existed before a given time, and what proves it. The
// subject is a document time stamp named by its own time, this time stamp itself, or the
// signature. The proof is the signature's own time stamp, or a document time stamp with its time
// and, if known, its field.
std::string verification_existence_text(const SignatureResult& s, const ExistenceProof& p, std::string_view language) {
    const bool cs = czech(language);
    const std::string before = verification_time_text(p.existed_before);
    std::string subject;
    if (p.subject == ExistenceProof::Subject::DocumentTimestamp)
        subject = (cs ? "Časové razítko dokumentu z " : "The document time stamp of ") + verification_time_text(p.subject_time);
    else if (s.kind == SignatureKind::DocumentTimestamp)
        subject = cs ? "Toto časové razítko" : "This time stamp";
    else
        subject = cs ? "Podpis" : "The signature";
    // In Czech, when the subject is the signature of a signature that is not a document time
    // stamp, the verb takes the "existoval" ending, and it takes "existovalo" for both time-stamp
    // subjects. English has one form.
    const bool feminine = cs && p.subject == ExistenceProof::Subject::Signature && s.kind != SignatureKind::DocumentTimestamp;
    std::string by;
    if (p.proved_by == ExistenceProof::Source::OwnTimestamp)
        by = cs ? "což dokazuje jeho časové razítko" : "proved by its time stamp";
    else
        by = (cs ? "což dokazuje časové razítko dokumentu z " : "proved by the document time stamp of ") +
             verification_time_text(p.proved_by_time) + (p.proved_by_field.empty() ? "" : " (" + p.proved_by_field + ")");
    if (cs)
        return subject + (feminine ? " existoval před " : " existovalo před ") + before + ", " + by + ".";
    return subject + " existed before " + before + ", " + by + ".";
}

// The full text report. An unreadable file gives a single INVALID line with the error, and an
// unsigned one gives a single line; both still show the trusted lists. A signed file gives its
// overall verdict, the lists, and then one numbered block per signature.
std::string verification_text(const DocumentResult& doc, std::string_view lang) {
    std::ostringstream out;
    if (!doc.readable) {
        // doc.verdict is not consulted here: an unreadable file is always reported as invalid, the
        // same as in verification_json and verification_exit_code.
        out << doc.file << ": " << verification_verdict_text(Verdict::Invalid, lang) << " - " << w("unreadable", lang)
            << ": " << doc.error << "\n" << lists_text(doc, lang);
        return out.str();
    }
    if (doc.signatures.empty()) {
        out << doc.file << ": " << w("no_signatures", lang) << "\n" << lists_text(doc, lang);
        return out.str();
    }
    out << doc.file << ": " << verification_verdict_text(doc.verdict, lang) << "\n";
    if (doc.repaired)
        out << "  " << w("repaired", lang) << "\n";
    out << lists_text(doc, lang);
    // Signatures are numbered from 1 in the order the verifier lists them.
    int n = 0;
    for (const auto& s : doc.signatures) {
        out << "\n" << w("signature", lang) << " " << ++n << ": " << verification_verdict_text(s.verdict, lang) << " - "
            << verification_reason_text(s.reason, lang) << "\n";
        // A valid signature's detail is not shown even when one is set, so an informational note
        // cannot look like a problem.
        if (!s.detail.empty() && s.verdict != Verdict::Valid)
            out << "  " << w("detail", lang) << ": " << verification_detail_text(s, lang) << "\n";
        out << "  " << w("field", lang) << ": " << s.field_name << "\n";
        std::string kind = w(kind_code(s.kind), lang);
        if (s.kind == SignatureKind::Certification)
            kind += " P=" + std::to_string(s.docmdp_permissions) + " (" + w("p" + std::to_string(s.docmdp_permissions), lang) + ")";
        out << "  " << w("kind", lang) << ": " << kind << "\n";
        out << "  " << w("place", lang) << ": ";
        // The place is shown only for a visible field on a known page. The rectangle is printed
        // raw, in PDF units: lower-left x and y, then upper-right x and y.
        if (s.page >= 0 && s.visible) {
            std::ostringstream rect;
            rect << "[" << s.rect[0] << " " << s.rect[1] << " " << s.rect[2] << " " << s.rect[3] << "]";
            out << w("page", lang) << " " << s.page + 1 << ", " << rect.str() << "\n";
        } else {
            out << w("invisible", lang) << "\n";
        }
        out << "  " << w("revision", lang) << ": " << s.revision << " " << w("of", lang) << " " << s.revision_count;
        if (s.removed)
            out << " (" << w("removed", lang) << ")";
        out << "\n";
        // A signature removed in a later revision still gets its header, field, kind, place and
        // revision, but nothing after the integrity line. Its coverage, certificates, time stamp
        // and changes are not reported.
        if (s.removed) {
            // Its bytes are no longer what the document shows.
            out << "  " << w("integrity", lang) << ": " << w("not_checked", lang) << "\n";
            continue;
        }
        std::string cov = s.coverage == Coverage::WholeFile ? w("whole_file", lang)
                          : s.coverage == Coverage::Revision ? w("revision_cov", lang)
                                                             : w("nonstandard", lang);
        // Fills the {k} in the revision coverage text with the signed revision, for example
        // revision 3 gives "revision 3; later changes are listed below". The other coverage texts
        // have no {k}, so nothing is replaced.
        if (auto at = cov.find("{k}"); at != std::string::npos)
            cov.replace(at, 3, std::to_string(s.revision));
        out << "  " << w("coverage", lang) << ": " << cov << "\n";
        // "not checked" when the structure could not be read. "intact" only when both the digest
        // and the signature check passed. Any other result, even one of the two failing, reads
        // "broken".
        out << "  " << w("integrity", lang) << ": "
            << (!s.structure_ok ? w("not_checked", lang)
                : s.digest_ok && s.signature_ok ? w("intact", lang)
                                                : w("broken", lang));
        // The algorithms and SubFilter are added only when a digest algorithm is known, and the
        // signature algorithm only when it is known too.
        if (!s.digest_algorithm.empty())
            out << " (" << s.digest_algorithm << (s.signature_algorithm.empty() ? "" : ", " + s.signature_algorithm) << ", "
                << s.sub_filter << ")";
        out << "\n";
        if (s.signer) {
            out << "  " << w("signer", lang) << ": " << s.signer->common_name << " (" << s.signer->subject << ")\n";
            out << "  " << w("issuer", lang) << ": " << s.signer->issuer << "\n";
            out << "  " << w("serial", lang) << ": " << s.signer->serial << "\n";
            out << "  " << w("validity", lang) << ": " << verification_time_text(s.signer->not_before) << " - "
                << verification_time_text(s.signer->not_after) << "\n";
            // The extended key usages are printed on the same line, after the plain ones, so a
            // certificate that has only extended usages gets no Key usage line at all.
            if (!s.signer->key_usage.empty()) {
                out << "  " << w("key_usage", lang) << ":";
                for (const auto& k : s.signer->key_usage)
                    out << " " << k;
                for (const auto& k : s.signer->extended_key_usage)
                    out << " " << k;
                out << "\n";
            }
            if (!s.signer->qc_statements.empty()) {
                out << "  " << w("qc", lang) << ":";
                for (const auto& q : s.signer->qc_statements)
                    out << " " << q;
                out << "\n";
            }
        }
        // Each chain certificate is shown by common name with its revocation phrase. The arrow
        // line then says whether a trust anchor was reached and, if so, which source.
        if (!s.chain.empty()) {
            out << "  " << w("chain", lang) << ":\n";
            for (std::size_t i = 0; i < s.chain.size(); ++i)
                out << "    " << s.chain[i].certificate.common_name << ": "
                    << revocation_words(s.chain[i].revocation, lang) << "\n";
            out << "    -> " << (s.trusted ? w("anchor", lang) + ": " + verification_anchor_text(s, lang) : w("no_anchor", lang))
                << "\n";
        }
        if (s.badge != pdfsign::trusted_lists::Badge::None)
            out << "  " << w("badge", lang) << ": " << verification_badge_text(s.badge, lang) << "\n";
        if (!s.trusted_list_problem.empty())
            out << "  " << w("eutl_problem", lang) << ": " << s.trusted_list_problem << "\n";
        // The time the certificates were checked against. It is either the time stamp's time or
        // the time of verification; the label says which.
        out << "  " << w("reference_time", lang) << ": " << verification_time_text(s.reference_time) << " ("
            << (s.reference_time_from_timestamp ? w("from_timestamp", lang) : w("now", lang)) << ")\n";
        if (s.claimed_time)
            out << "  " << w("claimed", lang) << ": " << verification_time_text(*s.claimed_time) << "\n";
        // The signer's own words, from a file anyone may have written: one
        // line each, whatever they hold.
        for (const auto& [key, claim] : {std::pair{"reason_claimed", &s.reason_claimed},
                                         std::pair{"location_claimed", &s.location_claimed},
                                         std::pair{"contact_claimed", &s.contact_claimed}})
            if (!claim->empty())
                out << "  " << w(key, lang) << ": " << one_line(*claim) << "\n";
        // A single line for the time stamp: its time, authority, validity and trust. The qualified
        // note with its list, and the authority's end of validity, are added only when set; a zero
        // authority_valid_until is left out.
        if (s.timestamp.present)
            out << "  " << w("timestamp", lang) << ": " << verification_time_text(s.timestamp.time) << ", " << s.timestamp.authority
                << ", " << (s.timestamp.valid ? w("ts_valid", lang) : w("ts_invalid", lang)) << ", "
                << (s.timestamp.trusted ? w("ts_trusted", lang) : w("ts_untrusted", lang))
                << (s.timestamp.qualified ? ", " + w("qualified_ts", lang) + " (" + s.timestamp.trusted_list + ")" : std::string())
                << (s.timestamp.authority_valid_until
                        ? ", " + w("ts_valid_until", lang) + " " + verification_time_text(s.timestamp.authority_valid_until)
                        : std::string())
                << "\n";
        if (!s.existence_proofs.empty()) {
            out << "  " << w("existence", lang) << ":\n";
            for (const auto& p : s.existence_proofs)
                out << "    " << verification_existence_text(s, p, lang) << "\n";
        }
        // Changes are listed only when the structure was read, since they are found by comparing
        // the signed revision with the file. "permitted" or "NOT permitted" follows unless the
        // level is none.
        if (s.structure_ok) {
            out << "  " << w("changes", lang) << ": " << w(std::string("level_") + change_level_code(s.changes.level), lang);
            if (s.changes.level != ChangeLevel::None)
                out << ", " << (s.changes.permitted ? w("permitted", lang) : w("not_permitted", lang));
            out << "\n";
            for (const auto& c : s.changes.items)
                out << "    - " << verification_change_text(c, lang) << "\n";
        }
        // The PAdES level is printed as its machine code in both languages.
        out << "  " << w("pades", lang) << ": " << pades_code(s.level) << "\n";
    }
    return out.str();
}

// The JSON form of one document, with every field of each signature. Absent values are null, not
// empty strings, and the localised texts stand beside their codes: reason_text, detail_text,
// qualification_text, text.
nlohmann::json verification_json(const DocumentResult& doc, std::string_view lang) {
    nlohmann::json sigs = nlohmann::json::array();
    for (const auto& s : doc.signatures) {
        nlohmann::json findings = nlohmann::json::array();
        for (Reason r : s.findings)
            findings.push_back(reason_code(r));
        nlohmann::json ts = nullptr;
        if (s.timestamp.present)
            ts = {{"time", iso(s.timestamp.time)},
                  {"authority", s.timestamp.authority},
                  {"valid", s.timestamp.valid},
                  {"trusted", s.timestamp.trusted},
                  {"anchor_source", opt(s.timestamp.anchor_source)},
                  {"qualified", s.timestamp.qualified},
                  {"trusted_list", opt(s.timestamp.trusted_list)},
                  {"problem", opt(s.timestamp.problem)},
                  {"authority_valid_until", s.timestamp.authority_valid_until
                                                ? nlohmann::json(iso(s.timestamp.authority_valid_until))
                                                : nlohmann::json(nullptr)},
                  {"chain", chain_json(s.timestamp.chain)}};
        nlohmann::json proofs = nlohmann::json::array();
        for (const auto& p : s.existence_proofs)
            proofs.push_back({{"subject", proof_subject_code(p.subject)},
                              {"subject_time", p.subject_time ? nlohmann::json(iso(p.subject_time)) : nlohmann::json(nullptr)},
                              {"existed_before", iso(p.existed_before)},
                              {"proved_by", proof_source_code(p.proved_by)},
                              {"proved_by_time", iso(p.proved_by_time)},
                              {"proved_by_field", opt(p.proved_by_field)},
                              {"text", verification_existence_text(s, p, lang)}});
        // The byte range is shown when the structure was read, or when the verifier recorded a
        // non-zero second element even though the structure was rejected, so a malformed range can
        // still be inspected.
        const bool has_range = s.structure_ok || s.byte_range[1] != 0;
        // A hash or signature never computed is not false: say so.
        const nlohmann::json not_checked = "not checked";
        // The digest and signature results are only meaningful for a signature still in the
        // document whose structure was read.
        const bool checked = !s.removed && s.structure_ok;
        sigs.push_back({
            {"field", s.field_name},
            {"page", s.page >= 0 ? nlohmann::json(s.page + 1) : nlohmann::json(nullptr)},
            {"rect", s.page >= 0 ? nlohmann::json(s.rect) : nlohmann::json(nullptr)},
            {"visible", s.visible},
            {"kind", kind_code(s.kind)},
            {"docmdp_p", s.docmdp_permissions ? nlohmann::json(s.docmdp_permissions) : nlohmann::json(nullptr)},
            {"revision", s.revision},
            {"revisions", s.revision_count},
            {"removed", s.removed},
            {"subfilter", s.sub_filter},
            {"verdict", verdict_code(s.verdict)},
            {"reason", reason_code(s.reason)},
            {"reason_text", verification_reason_text(s.reason, lang)},
            {"findings", findings},
            {"detail", opt(s.detail)},
            {"detail_text", opt(verification_detail_text(s, lang))},
            {"coverage", coverage_code(s.coverage)},
            {"byte_range", has_range ? nlohmann::json(s.byte_range) : nlohmann::json(nullptr)},
            {"integrity",
             {{"structure_ok", s.removed ? not_checked : nlohmann::json(s.structure_ok)},
              {"digest_ok", checked ? nlohmann::json(s.digest_ok) : not_checked},
              {"signature_ok", checked ? nlohmann::json(s.signature_ok) : not_checked},
              {"digest_algorithm", s.digest_algorithm},
              {"signature_algorithm", s.signature_algorithm}}},
            {"signer", s.signer ? certificate_json(*s.signer) : nlohmann::json(nullptr)},
            {"chain", chain_json(s.chain)},
            {"trusted", s.trusted},
            {"anchor_source", opt(s.anchor_source)},
            {"chain_problem", opt(s.chain_problem)},
            {"trusted_list", opt(s.trusted_list)},
            {"trusted_list_problem", opt(s.trusted_list_problem)},
            {"qualification", pdfsign::trusted_lists::badge_code(s.badge)},
            {"qualification_text", s.badge == pdfsign::trusted_lists::Badge::None
                                       ? nlohmann::json(nullptr)
                                       : nlohmann::json(verification_badge_text(s.badge, lang))},
            {"reference_time", s.reference_time ? nlohmann::json(iso(s.reference_time)) : nlohmann::json(nullptr)},
            {"reference_time_source", s.reference_time_from_timestamp ? "timestamp" : "now"},
            {"claimed_signing_time", s.claimed_time ? nlohmann::json(iso(*s.claimed_time)) : nlohmann::json(nullptr)},
            {"timestamp", ts},
            {"existence_proofs", proofs},
            {"changes",
             {{"level", change_level_code(s.changes.level)},
              {"allowed", change_level_code(s.changes.allowed)},
              {"permitted", s.changes.permitted},
              {"docmdp_p", s.changes.docmdp_permissions ? nlohmann::json(s.changes.docmdp_permissions) : nlohmann::json(nullptr)},
              {"locked_fields", s.changes.locked_fields},
              {"lock_excludes", s.changes.lock_excludes},
              {"list", s.changes.changes},
              {"items", change_items_json(s.changes, lang)}}},
            {"pades_level", pades_code(s.level)},
            {"claimed",
             {{"name", opt(s.signer_name_claimed)}, {"reason", opt(s.reason_claimed)}, {"location", opt(s.location_claimed)},
              {"contact", opt(s.contact_claimed)}}},
        });
    }
    // The top-level verdict treats an unreadable file as invalid, whatever doc.verdict holds.
    return {{"file", doc.file},
            {"readable", doc.readable},
            {"error", opt(doc.error)},
            {"repaired", doc.repaired},
            {"revisions", doc.revision_count},
            {"verdict", verdict_code(doc.readable ? doc.verdict : Verdict::Invalid)},
            {"trusted_lists", lists_json(doc, lang)},
            {"signatures", sigs}};
}

// Wraps several documents. The overall verdict is the worst one, combined through worse() and
// starting from Valid, so an empty list reports "valid". The exit code comes from
// verification_exit_code.
nlohmann::json verification_json(const std::vector<DocumentResult>& documents, std::string_view language) {
    Verdict worst = Verdict::Valid;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& d : documents) {
        // An unreadable document counts as invalid here too, so one unreadable file makes the
        // overall verdict invalid.
        worst = worse(worst, d.readable ? d.verdict : Verdict::Invalid);
        list.push_back(verification_json(d, language));
    }
    return {{"verdict", verdict_code(worst)}, {"exit_code", verification_exit_code(documents)}, {"documents", list}};
}

// Exit codes by priority. 1 if any file is unreadable or any signature is invalid. Otherwise 3 if
// any signature is untrusted or indeterminate. Otherwise 4 if any readable file has no signature.
// Otherwise 0. For example, one valid file and one unsigned file give 4; add an untrusted
// signature and it is 3. An empty list gives 0.
int verification_exit_code(const std::vector<DocumentResult>& documents) {
    bool invalid = false, doubtful = false, unsigned_document = false;
    for (const auto& d : documents) {
        // An unreadable file sets invalid and is skipped, so it is neither counted as unsigned nor
        // are its signatures looked at.
        if (!d.readable) {
            invalid = true;
            continue;
        }
        if (d.signatures.empty())
            unsigned_document = true;
        for (const auto& s : d.signatures) {
            invalid = invalid || s.verdict == Verdict::Invalid;
            doubtful = doubtful || s.verdict == Verdict::Untrusted || s.verdict == Verdict::Indeterminate;
        }
    }
    if (invalid)
        return 1;
    if (doubtful)
        return 3;
    if (unsigned_document)
        return 4;
    return 0;
}

} // namespace quillora
