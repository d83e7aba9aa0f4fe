// A valid time stamp fixes the time the signer's chain is judged at; its
// authority is judged at the time the stamp states.
#include "pdfsign/verify/steps/verifier_state.h"

namespace pdfsign::verify::detail {

void Verifier::judge_timestamp(SignatureResult& r, Findings& f, const SignedContent& content,
                               const std::vector<const RevocationEvidence*>& sources) {
    // The reference time: a valid time stamp's, else now.
    r.reference_time = now_;
    if (r.timestamp.present && r.timestamp.valid) {
        r.reference_time = r.timestamp.time;
        r.reference_time_from_timestamp = true;
    }

    // The time stamp's authority, at the time it states.
    if (r.timestamp.present && content.own_token && content.own_token->authority) {
        std::vector<X509*> tsa_pool;
        for (auto& c : content.own_token->certificates)
            tsa_pool.push_back(c.get());
        for (auto& c : dss_.certificates)
            tsa_pool.push_back(c.get());
        ChainOutcome tsa_chain;
        bool revoked = false, unknown = false;
        std::string problem;
        ListTrust tsa_list;
        r.timestamp.chain = judge_chain(content.own_token->authority.get(), tsa_pool, content.own_token->gen_time, sources, tsa_chain,
                                        revoked, unknown, problem, &tsa_list, trusted_lists::SERVICE_TYPE_QTST);
        r.timestamp.trusted = tsa_chain.trusted && !tsa_chain.broken;
        r.timestamp.qualified = tsa_list.granted;
        r.timestamp.trusted_list = tsa_list.trusted_list;
        r.timestamp.anchor_source = tsa_chain.anchor_source;
        if (r.kind != SignatureKind::DocumentTimestamp) {
            if (revoked || tsa_chain.broken || tsa_chain.not_yet_valid)
                f.add(Reason::TimestampInvalid, "the time stamp's authority: " + (revoked ? problem : tsa_chain.problem));
            else if (!r.timestamp.trusted || tsa_chain.expired || unknown)
                f.add(Reason::TimestampUntrusted, "the time stamp's authority: " +
                                                      (!tsa_chain.problem.empty() ? tsa_chain.problem : problem));
            if (!r.timestamp.trusted)
                r.timestamp.problem = tsa_chain.problem;
        }
        if (r.timestamp.problem.empty() && !r.timestamp.valid)
            r.timestamp.problem = content.own_token->problem;
    }
}

} // namespace pdfsign::verify::detail
