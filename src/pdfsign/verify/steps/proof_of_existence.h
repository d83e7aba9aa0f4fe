// Proof of existence (ETSI EN 319 102-1, past signature validation): a
// valid time stamp proves that what it covers existed at its time, and a
// later document time stamp proves that every signature, time stamp and
// validation data before it existed at its own. A time stamp whose
// authority has since expired or been revoked still counts when a later
// time stamp that counts proves it was made before that happened. Pure
// functions over what the verifier found; internal to the verifier.
#pragma once

#include "pdfsign/verify/result.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace pdfsign::verify::detail {

/// One time stamp of the document: a signature's own, or a document time
/// stamp's token.
struct Stamp {
    std::size_t owner = 0;     ///< the signature (index of the results) it belongs to
    bool document = false;     ///< a document time stamp (its owner is that time stamp)
    std::uint64_t end = 0;     ///< where the revision that holds it ends
    std::time_t time = 0;      ///< genTime
    /// The token verifies, and its authority reached an anchor and stood
    /// at the stamp's time (not revoked, valid, revocation known).
    bool sound = false;
    /// From when its authority no longer vouches for it (a certificate of
    /// its chain expired, or was revoked after the stamp); 0: it still does.
    std::time_t lapsed = 0;
    bool revoked_since = false; ///< the lapse is a revocation, not an expiry
    std::string lapse;         ///< English: what lapsed, "X expired on ..."
    std::string field;         ///< the document time stamp's field
};

/// What the chain of proofs makes of one stamp.
struct StampProof {
    bool usable = false;       ///< it proves what it covers existed at its time
    /// The earliest usable later document time stamp, when the stamp needed
    /// one (it lapsed): index into the stamps.
    std::optional<std::size_t> proved_by;
};

/// Judges the stamps newest first: a sound stamp that never lapsed is
/// usable; a lapsed one is usable when a usable document time stamp that
/// covers it (it ends after the stamp's revision) was made no later than
/// the lapse. Returns one StampProof per stamp, in the same order.
std::vector<StampProof> prove_stamps(const std::vector<Stamp>& stamps);

/// When the signature `owner`, whose revision ends at `end`, is proven to
/// have existed, and the links of that proof; nullopt time when nothing
/// proves it. `own` is the index of its own stamp, when it has one.
struct SignatureExistence {
    std::optional<std::time_t> existed_before;
    std::vector<ExistenceProof> links;
};
SignatureExistence signature_existence(const std::vector<Stamp>& stamps, const std::vector<StampProof>& proofs,
                                       std::optional<std::size_t> own, std::uint64_t end);

} // namespace pdfsign::verify::detail
