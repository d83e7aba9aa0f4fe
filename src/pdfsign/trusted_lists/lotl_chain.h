// Following the list of the lists from the signers an Official Journal
// notice published to the ones that sign it today. When the Commission
// changes its keys it publishes a pivot: a copy of the list of the lists
// whose own entry names the new signers, signed by a key of the set before.
// The current list names its pivots (newest first) and the notice in its
// SchemeInformationURI; a reader checks each pivot newer than its notice,
// oldest first, against the set in force, adopts the set it names, and
// checks the current list against the last set.
#pragma once

#include "pdfsign/trusted_lists/trusted_list.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pdfsign::trusted_lists {

namespace detail {
class ParsedList;
}

/// The sequence number a pivot's address carries ("…/eu-lotl-pivot-378.xml"
/// gives 378); 0 for an address of anything else.
long long pivot_sequence(std::string_view uri);

/// A pivot the current list names and a reader must follow.
struct PivotStep {
    long long sequence = 0;
    std::string uri;
};

/// The pivots named in `scheme_uris` before `anchor`'s notice (all of them
/// when it names none) and older than `current_sequence`, oldest first.
/// Throws ListRefused(OfficialJournal) when the notice is not named.
std::vector<PivotStep> pivots_to_follow(const std::vector<std::string>& scheme_uris, const LotlAnchor& anchor,
                                        long long current_sequence);

/// pivots_to_follow() for the list of the lists in `lotl`, read before it is
/// verified: only to know which pivots to fetch. Throws ListRefused.
std::vector<PivotStep> pivots_named(std::string_view lotl, const LotlAnchor& anchor);

/// SHA-256 (upper-case hex) of the certificates a verified list of the
/// lists names for itself: the pointer of its own territory.
std::vector<std::string> announced_signers(const TrustedList& lotl);

/// Verifies the current list of the lists in `lotl` through the pivots it
/// names, found among `pivots` by their sequence number. Without a notice in
/// `anchor`, a list the pins sign themselves needs no pivot. Each pivot followed
/// or found wanting gets a report in `pivot_reports` (by its sequence).
/// Throws ListRefused: OfficialJournal, PivotChain (a pivot missing or
/// refused: the reason says which and why), or the current list's own
/// refusal.
TrustedList read_list_of_lists(const detail::ParsedList& lotl, const std::map<long long, const detail::ParsedList*>& pivots,
                               const LotlAnchor& anchor, std::time_t now, std::map<long long, ListReport>& pivot_reports);

/// The same from bytes: `lotl` and the pivots at hand, in any order.
TrustedList read_list_of_lists(std::string_view lotl, const std::vector<ListSource>& pivots, const LotlAnchor& anchor,
                               std::time_t now);

} // namespace pdfsign::trusted_lists
