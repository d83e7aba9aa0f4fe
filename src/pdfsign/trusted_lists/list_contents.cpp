// Reading a list happens only after its signature checks, and only along
// fixed paths from the root through the list's own elements: the signature
// element (the one part the signature does not cover) is never read for
// content.
#include "pdfsign/trusted_lists/list_contents.h"

#include "pdfsign/crypto/ossl.h"

#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace pdfsign::trusted_lists::detail {

namespace {


// xs:dateTime: "2026-03-01T12:00:00Z", with optional fraction and offset.
std::time_t parse_time(const std::string& s) {
    // sscanf reads the fixed layout. Anything that does not yield all six numbers gives 0, which
    // callers take as "no time": read_parsed refuses a NextUpdate of 0 and read_services sorts
    // such a period last.
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &sec) != 6)
        return 0;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = sec;
    // timegm reads tm as UTC, so the result is the wall time as if it ended in Z. A trailing Z
    // therefore needs no handling, and an offset is corrected below.
    std::time_t t = timegm(&tm);
    // Index 19 is just past "YYYY-MM-DDThh:mm:ss". A fraction of seconds is skipped digit by digit
    // and dropped, so at lands on the offset, if there is one.
    std::size_t at = 19;
    if (at < s.size() && s[at] == '.')
        while (++at < s.size() && std::isdigit(static_cast<unsigned char>(s[at])))
            ;
    // The offset is subtracted to reach UTC: "2026-03-01T12:00:00+01:00" gives 12:00 minus 3600 s,
    // so 11:00 UTC, while "-02:30" adds 9000 s. An offset that does not parse as hh:mm is ignored.
    if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
        const int sign = s[at] == '+' ? 1 : -1;
        int oh = 0, om = 0;
        if (std::sscanf(s.c_str() + at + 1, "%2d:%2d", &oh, &om) == 2)
            t -= sign * (oh * 3600 + om * 60);
    }
    return t;
}

// The English name among a list of multilingual names, else the first.
std::string name_in(const xmlNode* names) {
    // first keeps the first Name with non-empty text, so an empty leading Name does not hide a
    // later one. The language string copy is freed before anything returns.
    std::string first;
    for (xmlNode* n : children(names, NS_TSL, "Name")) {
        xmlChar* lang = xmlNodeGetLang(n);
        // The match is case-insensitive and whole, so "EN" counts as English but "en-GB" does not.
        const bool english = lang && (xmlStrcasecmp(lang, BAD_CAST "en") == 0);
        xmlFree(lang);
        if (english)
            return text(n);
        if (first.empty())
            first = text(n);
    }
    return first;
}

Criteria read_criteria(const xmlNode* list) {
    Criteria c;
    // An absent assert attribute keeps Criteria's default assertion. Any value other than the
    // three known ones marks the criteria unsupported rather than refusing the list.
    const std::string assertion = attribute(list, "assert");
    if (!assertion.empty())
        c.assertion = assertion;
    if (c.assertion != "all" && c.assertion != "atLeastOne" && c.assertion != "none")
        c.unsupported = true;
    // Each child element adds one entry in document order. An unknown element sets unsupported,
    // and a nested CriteriaList passes its own flag up, so the top level shows whether any part of
    // the tree could not be read.
    for (xmlNode* n = list->children; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE)
            continue;
        if (is(n, NS_ECC, "KeyUsage")) {
            std::vector<std::pair<std::string, bool>> bits;
            for (xmlNode* b : children(n, NS_ECC, "KeyUsageBit"))
                bits.emplace_back(attribute(b, "name"), text(b) == "true" || text(b) == "1");
            c.key_usage.push_back(std::move(bits));
        } else if (is(n, NS_ECC, "PolicySet")) {
            std::vector<std::string> oids;
            for (xmlNode* p : children(n, NS_ECC, "PolicyIdentifier"))
                for (xmlNode* id = p->children; id; id = id->next)
                    if (id->type == XML_ELEMENT_NODE && xmlStrEqual(id->name, BAD_CAST "Identifier")) {
                        std::string oid = text(id);
                        if (oid.rfind("urn:oid:", 0) == 0)
                            oid = oid.substr(8);
                        oids.push_back(oid);
                    }
            c.policy_sets.push_back(std::move(oids));
        } else if (is(n, NS_ECC, "CriteriaList")) {
            c.lists.push_back(read_criteria(n));
            c.unsupported = c.unsupported || c.lists.back().unsupported;
        } else {
            // ExtendedKeyUsage, CertSubjectDNAttribute, otherCriteriaList...
            c.unsupported = true;
        }
    }
    return c;
}

std::vector<Qualification> read_qualifications(const xmlNode* extensions) {
    // All Extensions and all their Qualifications are flattened into one vector, with one
    // Qualification per QualificationElement in document order.
    std::vector<Qualification> out;
    for (xmlNode* ext : children(extensions, NS_TSL, "Extension"))
        for (xmlNode* quals : children(ext, NS_ECC, "Qualifications"))
            for (xmlNode* element : children(quals, NS_ECC, "QualificationElement")) {
                Qualification q;
                for (xmlNode* qs : children(element, NS_ECC, "Qualifiers"))
                    for (xmlNode* qualifier : children(qs, NS_ECC, "Qualifier")) {
                        std::string uri = attribute(qualifier, "uri");
                        const std::string prefix = QUALIFIER_PREFIX;
                        // A qualifier URI starting with QUALIFIER_PREFIX is stored as the rest
                        // after the prefix; any other URI is kept whole.
                        q.qualifiers.push_back(uri.rfind(prefix, 0) == 0 ? uri.substr(prefix.size()) : uri);
                    }
                // Without a CriteriaList child, criteria keeps Criteria's default.
                if (xmlNode* criteria = child(element, NS_ECC, "CriteriaList"))
                    q.criteria = read_criteria(criteria);
                out.push_back(std::move(q));
            }
    return out;
}

void read_identities(const xmlNode* identity, Service& s) {
    // This runs once for the current information and once per history instance, so certificates
    // collect across the whole history. The find keeps each DER only once, and an empty decode is
    // dropped.
    for (xmlNode* id : children(identity, NS_TSL, "DigitalId")) {
        if (xmlNode* c = child(id, NS_TSL, "X509Certificate")) {
            std::string der = base64_decode(text(c));
            if (!der.empty() && std::find(s.certificates.begin(), s.certificates.end(), der) == s.certificates.end())
                s.certificates.push_back(std::move(der));
        }
    }
    // A subject name and a key identifier go together, in separate DigitalIds.
    std::string subject, ski;
    // Across the DigitalIds, the last subject name and the last SKI seen win. A pair is added only
    // when an SKI was found, and its subject may be empty.
    for (xmlNode* id : children(identity, NS_TSL, "DigitalId")) {
        if (xmlNode* n = child(id, NS_TSL, "X509SubjectName"))
            subject = text(n);
        if (xmlNode* n = child(id, NS_TSL, "X509SKI"))
            ski = base64_decode(text(n));
    }
    if (!ski.empty())
        s.subject_keys.push_back({subject, ski});
}

ServicePeriod read_period(const xmlNode* info) {
    ServicePeriod p;
    p.type = text(child(info, NS_TSL, "ServiceTypeIdentifier"));
    p.status = text(child(info, NS_TSL, "ServiceStatus"));
    // A missing or malformed StatusStartingTime gives 0.
    p.from = parse_time(text(child(info, NS_TSL, "StatusStartingTime")));
    p.qualifications = read_qualifications(child(info, NS_TSL, "ServiceInformationExtensions"));
    return p;
}

bool qualified_type(const std::string& type) { return type == SERVICE_TYPE_CA_QC || type == SERVICE_TYPE_QTST; }

std::vector<Service> read_services(const xmlNode* root, const std::string& territory) {
    std::vector<Service> out;
    // The provider name is read once per TSP and copied into each of its services.
    for (xmlNode* tsp : children(child(root, NS_TSL, "TrustServiceProviderList"), NS_TSL, "TrustServiceProvider")) {
        const std::string provider = name_in(child(child(tsp, NS_TSL, "TSPInformation"), NS_TSL, "TSPName"));
        for (xmlNode* svc : children(child(tsp, NS_TSL, "TSPServices"), NS_TSL, "TSPService")) {
            xmlNode* info = child(svc, NS_TSL, "ServiceInformation");
            if (!info)
                continue;
            Service s;
            s.territory = territory;
            s.provider = provider;
            s.name = name_in(child(info, NS_TSL, "ServiceName"));
            // The current ServiceInformation is pushed first, and s.type is taken from it before
            // sorting. type therefore stays the current type even when history periods carry other
            // types.
            s.history.push_back(read_period(info));
            s.type = s.history.front().type;
            read_identities(child(info, NS_TSL, "ServiceDigitalIdentity"), s);
            for (xmlNode* h : children(child(svc, NS_TSL, "ServiceHistory"), NS_TSL, "ServiceHistoryInstance")) {
                s.history.push_back(read_period(h));
                read_identities(child(h, NS_TSL, "ServiceDigitalIdentity"), s);
            }
            // Periods are sorted newest first by start time. stable_sort keeps document order for
            // equal times, so the current information stays ahead of a history instance that
            // starts at the same moment; periods with time 0 go last.
            std::stable_sort(s.history.begin(), s.history.end(),
                             [](const ServicePeriod& a, const ServicePeriod& b) { return a.from > b.from; });
            // A service is kept only if some period has a qualified type, and only if it has at
            // least one certificate or SKI to match signers against.
            if (std::none_of(s.history.begin(), s.history.end(), [](const ServicePeriod& p) { return qualified_type(p.type); }))
                continue;
            if (s.certificates.empty() && s.subject_keys.empty())
                continue;
            out.push_back(std::move(s));
        }
    }
    return out;
}

std::vector<ListPointer> read_pointers(const xmlNode* scheme) {
    std::vector<ListPointer> out;
    // Pointers without the TSL MIME type or without a territory are dropped. Across several
    // OtherInformation entries, the last territory and MIME type seen win. Certificates are kept
    // in order, duplicates included.
    for (xmlNode* p : children(child(scheme, NS_TSL, "PointersToOtherTSL"), NS_TSL, "OtherTSLPointer")) {
        ListPointer lp;
        lp.location = text(child(p, NS_TSL, "TSLLocation"));
        std::string mime;
        for (xmlNode* other : children(child(p, NS_TSL, "AdditionalInformation"), NS_TSL, "OtherInformation")) {
            if (xmlNode* t = child(other, NS_TSL, "SchemeTerritory"))
                lp.territory = text(t);
            if (xmlNode* m = child(other, NS_TSLX, "MimeType"))
                mime = text(m);
        }
        if (mime != "application/vnd.etsi.tsl+xml" || lp.territory.empty())
            continue;
        for (xmlNode* identity : children(child(p, NS_TSL, "ServiceDigitalIdentities"), NS_TSL, "ServiceDigitalIdentity"))
            for (xmlNode* id : children(identity, NS_TSL, "DigitalId"))
                if (xmlNode* c = child(id, NS_TSL, "X509Certificate"))
                    if (std::string der = base64_decode(text(c)); !der.empty())
                        lp.certificates.push_back(std::move(der));
        out.push_back(std::move(lp));
    }
    return out;
}

} // namespace

// What the (not yet verified) list says it is: only to choose its signers.
ListClaim claim_of(const xmlNode* root) {
    const xmlNode* scheme = child(root, NS_TSL, "SchemeInformation");
    if (!scheme)
        throw ListRefused(Refusal::NotTrustedList, "the list has no SchemeInformation");
    ListClaim c;
    const std::string type = text(child(scheme, NS_TSL, "TSLType"));
    // The kind is ListOfLists when TSLType ends with "EUlistofthelists", else National. The length
    // test keeps the compare within the string.
    c.kind = type.size() >= 16 && type.compare(type.size() - 16, 16, "EUlistofthelists") == 0 ? ListKind::ListOfLists
                                                                                            : ListKind::National;
    c.territory = text(child(scheme, NS_TSL, "SchemeTerritory"));
    // atoll gives 0 for a missing or non-numeric sequence number.
    c.sequence = std::atoll(text(child(scheme, NS_TSL, "TSLSequenceNumber")).c_str());
    for (xmlNode* uri : children(child(scheme, NS_TSL, "SchemeInformationURI"), NS_TSL, "URI"))
        c.scheme_uris.push_back(text(uri));
    return c;
}

TrustedList read_parsed(xmlDoc* doc, xmlNode* root, const SignerPins& pins, std::time_t now) {
    // The claim is read before verification, and its kind, territory and URIs are used afterwards.
    // verify_list_signature throws ListRefused on any failure and otherwise returns the DER of the
    // certificate that verified.
    const ListClaim claim = claim_of(root);
    const std::string signer = verify_list_signature(doc, root, pins);
    // From here on the tree is what the signer signed.
    const xmlNode* scheme = child(root, NS_TSL, "SchemeInformation");
    TrustedList list;
    list.info.kind = claim.kind;
    list.info.territory = claim.territory;
    list.info.operator_name = name_in(child(scheme, NS_TSL, "SchemeOperatorName"));
    list.info.sequence = std::atoll(text(child(scheme, NS_TSL, "TSLSequenceNumber")).c_str());
    list.info.issued = parse_time(text(child(scheme, NS_TSL, "ListIssueDateTime")));
    list.info.next_update = parse_time(text(child(child(scheme, NS_TSL, "NextUpdate"), NS_TSL, "dateTime")));
    list.info.signer_sha256 = sha256_hex(signer);
    list.info.scheme_uris = claim.scheme_uris;
    // An absent or unparseable NextUpdate gives 0 and is refused as closed, whatever now is.
    if (list.info.next_update == 0)
        throw ListRefused(Refusal::Expired, "the list has no next update: it is closed");
    // A now of 0 skips only this check.
    if (now != 0 && list.info.next_update < now)
        throw ListRefused(Refusal::Expired, "the list expired on " + utc_text(list.info.next_update) +
                                                " (its next update was due then)");
    // The signer's certificate must have been valid when the list was issued.
    const auto* p = reinterpret_cast<const unsigned char*>(signer.data());
    // The unique_ptr frees the parsed certificate on every path, including the throws below.
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(signer.size())), X509_free);
    if (!cert)
        throw ListRefused(Refusal::SignerNotTrusted, "the list's signer certificate cannot be read");
    // With no parseable issue time, validity is checked against now instead. X509_cmp_time is
    // positive when the certificate time is later and negative when it is earlier, so the list is
    // refused if issued comes before notBefore or after notAfter.
    const std::time_t issued = list.info.issued ? list.info.issued : now;
    if (X509_cmp_time(X509_get0_notBefore(cert.get()), const_cast<std::time_t*>(&issued)) > 0 ||
        X509_cmp_time(X509_get0_notAfter(cert.get()), const_cast<std::time_t*>(&issued)) < 0)
        throw ListRefused(Refusal::SignerNotTrusted, "the list's signer certificate was not valid when the list was issued (" +
                                                         utc_text(issued) + ")");
    // A list of lists yields only pointers and a national list only services; the other vector
    // stays empty.
    if (claim.kind == ListKind::ListOfLists)
        list.pointers = read_pointers(scheme);
    else
        list.services = read_services(root, claim.territory);
    return list;
}

} // namespace pdfsign::trusted_lists::detail
