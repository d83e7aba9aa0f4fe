// The signer's chain, and each certificate's revocation, at one time. A
// granted service of the EU trusted lists is the anchor of choice: it is
// what makes a signature qualified.
#include "pdfsign/verify/steps/verifier_state.h"

namespace pdfsign::verify::detail {

std::vector<ChainEntry> Verifier::judge_chain(X509* leaf, const std::vector<X509*>& pool, std::time_t at,
                                              const std::vector<const RevocationEvidence*>& sources,
                                              ChainOutcome& outcome, bool& revoked, bool& unknown,
                                              std::string& revocation_problem, ListTrust* by_list, const char* list_type) {
    outcome = build_chain(anchors_, leaf, pool, at);
    // The certificate itself given as an anchor (a time-stamp unit the user
    // trusts): the path the pool offers beyond it would end at a root that
    // is none, so it is tried alone.
    if (!outcome.trusted && !outcome.broken && anchors_.partial_chains()) {
        ChainOutcome alone = build_chain(anchors_, leaf, {}, at);
        if (alone.trusted)
            outcome = std::move(alone);
    }
    // A granted service of the trusted lists is the anchor of choice: it is
    // what makes a signature qualified.
    if (by_list && options_.trusted_lists && !options_.trusted_lists->empty()) {
        *by_list = trust_by_lists(*options_.trusted_lists, list_type, leaf, pool, at);
        if (by_list->granted)
            outcome = std::move(by_list->chain);
    }
    std::vector<ChainEntry> entries;
    for (std::size_t i = 0; i < outcome.path.size(); ++i) {
        X509* cert = outcome.path[i].get();
        ChainEntry e;
        e.certificate = describe_certificate(cert);
        const bool anchor = outcome.trusted && i + 1 == outcome.path.size();
        const bool self_signed = X509_check_issued(cert, cert) == X509_V_OK;
        if (anchor || self_signed) {
            e.revocation.state = RevocationState::NotNeeded;
        } else if (i + 1 < outcome.path.size()) {
            e.revocation = check_revocation(cert, outcome.path[i + 1].get(), at, sources, pool, policy_, cache_);
        } else {
            e.revocation.state = RevocationState::Unknown;
            e.revocation.detail = "its issuer is not known, so no revocation answer can be checked";
        }
        if (e.revocation.state == RevocationState::Revoked) {
            revoked = true;
            revocation_problem = e.certificate.common_name + " was revoked on " + utc_text(e.revocation.revoked_at) +
                                 (e.revocation.revocation_reason.empty() ? "" : " (" + e.revocation.revocation_reason + ")");
        } else if (e.revocation.state == RevocationState::Unknown && outcome.trusted) {
            if (!unknown)
                revocation_problem = e.certificate.common_name + ": " + e.revocation.detail;
            unknown = true;
        }
        entries.push_back(std::move(e));
    }
    openssl_clear_errors();
    return entries;
}

void Verifier::judge_signer(SignatureResult& r, Findings& f, const SignedContent& content,
                            const std::vector<const RevocationEvidence*>& sources) {
    // The signer's chain at the reference time.
    ChainOutcome chain;
    bool revoked = false, unknown = false;
    std::string revocation_problem;
    ListTrust by_list;
    const bool doc_ts = r.kind == SignatureKind::DocumentTimestamp;
    r.chain = judge_chain(content.signer, content.pool, r.reference_time, sources, chain, revoked, unknown, revocation_problem, &by_list,
                          doc_ts ? trusted_lists::SERVICE_TYPE_QTST : trusted_lists::SERVICE_TYPE_CA_QC);
    r.trusted = chain.trusted && !chain.broken;
    r.anchor_source = chain.anchor_source;
    r.chain_problem = chain.problem;
    r.trusted_list = by_list.trusted_list;
    r.trusted_list_problem = by_list.problem;
    if (by_list.granted && doc_ts) {
        r.timestamp.qualified = true;
        r.timestamp.trusted_list = by_list.trusted_list;
    } else if (by_list.granted) {
        r.badge = trusted_lists::judge_badge(trusted_lists::certificate_facts(content.signer), *by_list.period);
    }
    if (chain.broken)
        f.add(Reason::ChainInvalid, chain.problem);
    if (revoked)
        f.add(Reason::Revoked, revocation_problem);
    if (chain.not_yet_valid)
        f.add(Reason::NotYetValid, "the signer's certificate was not yet valid at " + utc_text(r.reference_time));
    if (!chain.trusted && !chain.broken)
        f.add(Reason::NoTrustAnchor, "the chain ends at " + r.chain.back().certificate.common_name +
                                         ", which is no trust anchor given" +
                                         (by_list.problem.empty() ? std::string() : "; " + by_list.problem));
    if (chain.expired)
        f.add(Reason::ExpiredNoTimestamp, chain.problem);
    if (unknown)
        f.add(Reason::RevocationUnknown, revocation_problem);
}

} // namespace pdfsign::verify::detail
