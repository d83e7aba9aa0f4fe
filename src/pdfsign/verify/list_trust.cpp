// A store of only the few service identities that could end this chain
// (matched by the issuer names along it) keeps each check as cheap as one
// with a handful of user anchors, however many services the lists hold.
#include "pdfsign/verify/list_trust.h"

#include <algorithm>

namespace pdfsign::verify {

namespace {

std::string status_word(const std::string& uri) {
    const auto slash = uri.rfind('/');
    return slash == std::string::npos ? uri : uri.substr(slash + 1);
}

} // namespace

ListTrust trust_by_lists(const trusted_lists::TrustedServices& services, const std::string& type, X509* leaf,
                         const std::vector<X509*>& pool, std::time_t at) {
    ListTrust out;
    std::vector<X509*> candidates;
    auto add = [&](X509* c) {
        if (std::find(candidates.begin(), candidates.end(), c) == candidates.end())
            candidates.push_back(c);
    };
    for (X509* c : services.candidates_for(leaf))
        add(c);
    if (!services.services_of(leaf).empty())
        add(leaf);
    for (X509* p : pool) {
        for (X509* c : services.candidates_for(p))
            add(c);
        // An identity given as subject and key identifier only: the
        // certificate the document carries with that key stands for it.
        if (!services.services_of(p).empty())
            add(p);
    }
    if (candidates.empty())
        return out;
    const TrustAnchors anchors(candidates, "EU trusted list");
    // A listed identity that is the certificate itself (a time-stamp unit
    // the list names) ends the path there. Tried alone first: OpenSSL
    // builds the untrusted path the pool offers before it looks for the
    // leaf among the anchors, and a unit's token that carries its whole
    // chain up to a root would end in "self-signed certificate in chain".
    if (!services.services_of(leaf).empty())
        out.chain = build_chain(anchors, leaf, {}, at);
    if (!out.chain.trusted || out.chain.broken)
        out.chain = build_chain(anchors, leaf, pool, at);
    if (!out.chain.trusted || out.chain.broken)
        return out;
    const trusted_lists::Service* listed = nullptr;
    for (const trusted_lists::Service* s : services.services_of(out.chain.path.back().get())) {
        if (std::none_of(s->history.begin(), s->history.end(),
                         [&](const trusted_lists::ServicePeriod& p) { return p.type == type; }))
            continue;
        listed = listed ? listed : s;
        const trusted_lists::ServicePeriod* period = trusted_lists::period_at(*s, at);
        if (period && trusted_lists::grants(*period, type, at)) {
            out.reached = out.granted = true;
            out.period = period;
            out.trusted_list = s->territory + ", " + s->name;
            return out;
        }
    }
    if (!listed)
        return out;
    out.reached = true;
    const trusted_lists::ServicePeriod* period = trusted_lists::period_at(*listed, at);
    out.problem = "the EU trusted list's service " + listed->name + " (" + listed->territory + ") was " +
                  (period ? status_word(period->status) + " since " + utc_text(period->from) : std::string("not yet listed")) +
                  " at " + utc_text(at);
    return out;
}

} // namespace pdfsign::verify
