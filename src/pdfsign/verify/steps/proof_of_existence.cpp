// Newest first, because a stamp's worth depends only on the document time
// stamps after it: the newest must stand on its own authority, each older
// one may lean on a newer one that was made while it still stood.
#include "pdfsign/verify/steps/proof_of_existence.h"

#include <algorithm>
#include <numeric>

namespace pdfsign::verify::detail {

namespace {

// The earliest usable document time stamp that covers bytes ending at `end`.
std::optional<std::size_t> earliest_cover(const std::vector<Stamp>& stamps, const std::vector<StampProof>& proofs,
                                          std::uint64_t end) {
    std::optional<std::size_t> best;
    for (std::size_t j = 0; j < stamps.size(); ++j)
        if (stamps[j].document && stamps[j].end > end && proofs[j].usable &&
            (!best || stamps[j].time < stamps[*best].time))
            best = j;
    return best;
}

} // namespace

std::vector<StampProof> prove_stamps(const std::vector<Stamp>& stamps) {
    std::vector<StampProof> proofs(stamps.size());
    std::vector<std::size_t> order(stamps.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return stamps[a].end > stamps[b].end; });
    for (std::size_t i : order) {
        const Stamp& s = stamps[i];
        if (!s.sound)
            continue;
        if (!s.lapsed) {
            proofs[i].usable = true;
            continue;
        }
        // Only stamps later in the file are judged yet, and only they can cover it.
        const auto cover = earliest_cover(stamps, proofs, s.end);
        if (cover && stamps[*cover].time <= s.lapsed) {
            proofs[i].usable = true;
            proofs[i].proved_by = cover;
        }
    }
    return proofs;
}

SignatureExistence signature_existence(const std::vector<Stamp>& stamps, const std::vector<StampProof>& proofs,
                                       std::optional<std::size_t> own, std::uint64_t end) {
    SignatureExistence out;
    const auto cover = earliest_cover(stamps, proofs, end);
    const bool own_counts = own && proofs[*own].usable && (!cover || stamps[*own].time <= stamps[*cover].time);
    if (!own_counts && !cover)
        return out;
    using P = ExistenceProof;
    // The document time stamps a proof rests on, each proved by the next.
    auto follow = [&](std::size_t from) {
        for (std::size_t at = from; proofs[at].proved_by;) {
            const std::size_t next = *proofs[at].proved_by;
            out.links.push_back({P::Subject::DocumentTimestamp, stamps[at].time, stamps[next].time,
                                 P::Source::DocumentTimestamp, stamps[next].time, stamps[next].field});
            at = next;
        }
    };
    if (own_counts) {
        const Stamp& s = stamps[*own];
        out.existed_before = s.time;
        if (const auto by = proofs[*own].proved_by) {
            out.links.push_back({P::Subject::Signature, 0, s.time, P::Source::DocumentTimestamp, stamps[*by].time,
                                 stamps[*by].field});
            follow(*by);
        } else if (!s.document) {
            out.links.push_back({P::Subject::Signature, 0, s.time, P::Source::OwnTimestamp, s.time, ""});
        }
        return out;
    }
    const Stamp& d = stamps[*cover];
    out.existed_before = d.time;
    out.links.push_back({P::Subject::Signature, 0, d.time, P::Source::DocumentTimestamp, d.time, d.field});
    follow(*cover);
    return out;
}

} // namespace pdfsign::verify::detail
