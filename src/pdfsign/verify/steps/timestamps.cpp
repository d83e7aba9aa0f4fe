// A time stamp's authority is judged twice: at the stamp's time (was it
// trusted, unrevoked and valid when it signed) and now, like any
// certificate (has it expired or been revoked since). An authority that has
// lapsed no longer vouches on its own: a unit key that leaks after its
// certificate expires could back-date anything. What then vouches for the
// stamp is a later time stamp that proves it was made before the lapse
// (proof_of_existence.h); the signer's chain is judged at the earliest time
// the signature is so proven to have existed.
#include "pdfsign/verify/steps/verifier_state.h"

#include <algorithm>

namespace pdfsign::verify::detail {

namespace {

// From when the authority stops vouching: the first certificate of its
// chain to expire before now, or to be revoked after the stamp. An anchor's
// own validity is not judged (RFC 5280 6.1) when the unit itself is the
// anchor, or when the anchor is a trusted list's service: then the list's
// status at the stamp's time decides.
void find_lapse(TimestampResult& ts, const ChainOutcome& chain, std::time_t now, Stamp& stamp) {
    const bool anchor_exempt = chain.trusted && (ts.chain.size() == 1 || chain.anchor_source == "EU trusted list");
    for (std::size_t i = 0; i < ts.chain.size(); ++i) {
        const ChainEntry& e = ts.chain[i];
        if (anchor_exempt && i + 1 == ts.chain.size())
            continue;
        const std::time_t until = e.certificate.not_after;
        if (until && (!ts.authority_valid_until || until < ts.authority_valid_until))
            ts.authority_valid_until = until;
        if (until && until < now && (!stamp.lapsed || until < stamp.lapsed)) {
            stamp.lapsed = until;
            stamp.revoked_since = false;
            stamp.lapse = e.certificate.common_name + " expired on " + utc_text(until);
        }
        const RevocationResult& rev = e.revocation;
        if (rev.state == RevocationState::Good && rev.revoked_at && (!stamp.lapsed || rev.revoked_at < stamp.lapsed)) {
            stamp.lapsed = rev.revoked_at;
            stamp.revoked_since = true;
            stamp.lapse = e.certificate.common_name + " was revoked on " + utc_text(rev.revoked_at) +
                          (rev.revocation_reason.empty() ? "" : " (" + rev.revocation_reason + ")");
        }
    }
}

} // namespace

void Verifier::judge_timestamp(Judging& j, std::size_t index, const std::vector<const RevocationEvidence*>& sources) {
    SignatureResult& r = j.r;
    Findings& f = j.f;
    const SignedContent& content = j.content;
    if (!r.timestamp.present || !content.own_token || !content.own_token->authority)
        return;

    // The authority at the time its stamp states.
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

    // And now: whether it still vouches on its own.
    Stamp stamp;
    stamp.owner = index;
    stamp.document = r.kind == SignatureKind::DocumentTimestamp;
    stamp.end = r.byte_range[2] + r.byte_range[3];
    stamp.time = content.own_token->gen_time;
    stamp.field = r.field_name;
    stamp.sound = r.timestamp.valid && r.timestamp.trusted && !revoked && !unknown && !tsa_chain.not_yet_valid &&
                  !tsa_chain.expired;
    find_lapse(r.timestamp, tsa_chain, now_, stamp);
    j.stamp = stamps_.size();
    stamps_.push_back(std::move(stamp));
}

void Verifier::settle_time(Judging& j, const std::vector<StampProof>& proofs) {
    SignatureResult& r = j.r;
    const bool doc_ts = r.kind == SignatureKind::DocumentTimestamp;
    const SignatureExistence existence =
        signature_existence(stamps_, proofs, j.stamp, r.byte_range[2] + r.byte_range[3]);
    const bool own_usable = j.stamp && proofs[*j.stamp].usable;
    r.reference_time = now_;
    r.reference_time_from_timestamp = false;
    if (existence.existed_before && !doc_ts) {
        r.reference_time = *existence.existed_before;
        r.reference_time_from_timestamp = true;
        r.existence_proofs = existence.links;
    } else if (r.timestamp.present && r.timestamp.valid) {
        // A document time stamp's authority is judged at its own time; a
        // stamp nothing proves still states the time the findings doubt.
        r.reference_time = r.timestamp.time;
        r.reference_time_from_timestamp = true;
        if (doc_ts && own_usable)
            r.existence_proofs = existence.links;
    }

    if (!j.stamp || own_usable)
        return;
    const Stamp& stamp = stamps_[*j.stamp];
    if (!stamp.sound || !stamp.lapsed)
        return;
    r.timestamp.problem = stamp.lapse + ", and no later time stamp proves the stamp was made before";
    // A signature a later document time stamp proves does without its own.
    if (doc_ts || !existence.existed_before)
        j.f.add(Reason::TimestampUnproven,
                !stamp.revoked_since ? "the time stamp's authority has expired and no later time stamp proves when it was made"
                        : "the time stamp's authority was revoked and no later time stamp proves it was made before");
}

} // namespace pdfsign::verify::detail
