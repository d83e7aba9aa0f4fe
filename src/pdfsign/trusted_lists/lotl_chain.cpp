// Only what a verified pivot says is adopted; what the current list says
// before it is verified (its SchemeInformationURI) only chooses which pivots
// to check, and is checked again once the list verifies.
#include "pdfsign/trusted_lists/lotl_chain.h"

#include "pdfsign/trusted_lists/list_reader.h"

#include <algorithm>
#include <cctype>

namespace pdfsign::trusted_lists {

using detail::ParsedList;

namespace {

void require_notice(const std::vector<std::string>& scheme_uris, const LotlAnchor& anchor) {
    if (anchor.official_journal.empty() ||
        std::find(scheme_uris.begin(), scheme_uris.end(), anchor.official_journal) != scheme_uris.end())
        return;
    throw ListRefused(Refusal::OfficialJournal,
                      "the list of the lists no longer names the Official Journal notice " + anchor.official_journal +
                          " that its pinned signers come from (a newer notice comes with a new release of the pins)");
}

} // namespace

// Takes the part after the last slash (the whole string when there is none), requires it to end in
// ".xml", and reads the digits between the last "pivot-" and that suffix:
// "…/eu-lotl-pivot-378.xml" gives the file "eu-lotl-pivot-378.xml" and the digits "378", so 378.
long long pivot_sequence(std::string_view uri) {
    const std::size_t slash = uri.find_last_of('/');
    const std::string_view file = slash == std::string_view::npos ? uri : uri.substr(slash + 1);
    constexpr std::string_view stem = "pivot-", suffix = ".xml";
    const std::size_t at = file.rfind(stem);
    if (at == std::string_view::npos || file.size() < suffix.size() || file.substr(file.size() - suffix.size()) != suffix)
        return 0;
    const std::string_view digits = file.substr(at + stem.size(), file.size() - suffix.size() - at - stem.size());
    // An empty run ("pivot-.xml") or any non-digit ("pivot-12a.xml") gives 0. The cap of 12 digits
    // keeps std::stoll well inside the range of long long.
    if (digits.empty() || digits.size() > 12 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return 0;
    return std::stoll(std::string(digits));
}

std::vector<PivotStep> pivots_to_follow(const std::vector<std::string>& scheme_uris, const LotlAnchor& anchor,
                                        long long current_sequence) {
    // This runs on the unverified list's URIs, so it only chooses the pivots; read_list_of_lists
    // checks the notice again on the verified list.
    require_notice(scheme_uris, anchor);
    // The notice confirms the set of the last pivot before it: only the pivots
    // the list names ahead of the notice are newer than the pins.
    std::size_t end = scheme_uris.size();
    // require_notice has already passed, so a non-empty notice is in the vector and find yields
    // its real index; entries at and after it are left out.
    if (!anchor.official_journal.empty())
        end = static_cast<std::size_t>(
            std::find(scheme_uris.begin(), scheme_uris.end(), anchor.official_journal) - scheme_uris.begin());
    std::vector<PivotStep> steps;
    for (std::size_t i = 0; i < end; ++i) {
        const long long sequence = pivot_sequence(scheme_uris[i]);
        // A sequence of 0 means the URI is not a pivot. Pivots at or past the current list's
        // sequence are not older than it.
        if (sequence <= 0 || sequence >= current_sequence)
            continue;
        // When two URIs carry the same sequence, the first one listed is kept.
        if (std::none_of(steps.begin(), steps.end(), [&](const PivotStep& s) { return s.sequence == sequence; }))
            steps.push_back({sequence, scheme_uris[i]});
    }
    // The list names pivots newest first; they must be checked oldest first. Example: [pivot-380,
    // pivot-378, notice, pivot-341] with current 390 gives 378 then 380, and 341 is dropped
    // because it lies after the notice.
    std::sort(steps.begin(), steps.end(), [](const PivotStep& a, const PivotStep& b) { return a.sequence < b.sequence; });
    return steps;
}

std::vector<PivotStep> pivots_named(std::string_view lotl, const LotlAnchor& anchor) {
    // The claim comes from a list that has not been verified, so its URIs and sequence only decide
    // what to fetch.
    const detail::ListClaim claim = ParsedList(lotl).claim();
    if (claim.kind != ListKind::ListOfLists)
        throw ListRefused(Refusal::NotTrustedList, "the file is a national list, not the list of the lists");
    return pivots_to_follow(claim.scheme_uris, anchor, claim.sequence);
}

std::vector<std::string> announced_signers(const TrustedList& lotl) {
    std::vector<std::string> out;
    // Only pointers of the list's own territory count. Fingerprints keep the order first seen, and
    // duplicates are dropped.
    for (const ListPointer& p : lotl.pointers)
        if (p.territory == lotl.info.territory)
            for (const std::string& der : p.certificates)
                if (std::string f = sha256_hex(der); std::find(out.begin(), out.end(), f) == out.end())
                    out.push_back(std::move(f));
    return out;
}

TrustedList read_list_of_lists(const ParsedList& lotl, const std::map<long long, const ParsedList*>& pivots,
                               const LotlAnchor& anchor, std::time_t now, std::map<long long, ListReport>& pivot_reports) {
    const detail::ListClaim claim = lotl.claim();
    if (claim.kind != ListKind::ListOfLists)
        throw ListRefused(Refusal::NotTrustedList, "the file is a national list, not the list of the lists");
    // With no notice, the pins are first tried directly on the current list. Only SignerNotTrusted
    // falls through to the pivot path; any other refusal propagates.
    if (anchor.official_journal.empty()) {
        // Without a notice the pins' place in the chain is unknown: pins that
        // sign the list themselves need no pivot.
        try {
            return lotl.read(SignerPins{anchor.fingerprints, {}}, now);
        } catch (const ListRefused& e) {
            if (e.refusal() != Refusal::SignerNotTrusted)
                throw;
        }
    }
    // This starts as the pinned set and is replaced by the set each verified pivot names, so each
    // pivot is checked against its predecessor's signers.
    std::vector<std::string> in_force = anchor.fingerprints;
    for (const PivotStep& step : pivots_to_follow(claim.scheme_uris, anchor, claim.sequence)) {
        // The report entry is created before the lookup, so a pivot that is missing or refused
        // still has an entry under its sequence.
        ListReport& report = pivot_reports[step.sequence];
        report.kind = ListKind::ListOfLists;
        report.pivot = true;
        report.sequence = step.sequence;
        const auto found = pivots.find(step.sequence);
        if (found == pivots.end())
            throw ListRefused(Refusal::PivotChain, "the pivot " + step.uri +
                                                       " it names is not at hand, so the change of its signers cannot be followed");
        try {
            // Expired long ago by design: a pivot is read for the signers it hands on.
            TrustedList pivot = found->second->read(SignerPins{in_force, {}}, 0);
            // The file was indexed by its unverified claim. Once it verifies, its kind and
            // sequence must match the step, or a different list could stand in for the pivot.
            if (pivot.info.kind != ListKind::ListOfLists || pivot.info.sequence != step.sequence)
                throw ListRefused(Refusal::NotTrustedList, "the file is not the pivot " + step.uri);
            std::vector<std::string> signers = announced_signers(pivot);
            // An empty set would leave the next step with no signers to check against.
            if (signers.empty())
                throw ListRefused(Refusal::NotTrustedList, "the pivot names no signers for the list of the lists");
            report.territory = pivot.info.territory;
            report.used = true;
            report.issued = pivot.info.issued;
            report.next_update = pivot.info.next_update;
            in_force = std::move(signers);
        } catch (const ListRefused& e) {
            report.used = false;
            report.refusal = e.refusal();
            report.problem = e.what();
            throw ListRefused(Refusal::PivotChain, "its pivot " + std::to_string(step.sequence) +
                                                       " does not follow from the signers before it: " + e.what());
        }
    }
    // The current list must verify against the last adopted set, which is the pinned set when no
    // pivot is followed.
    TrustedList list = lotl.read(SignerPins{in_force, {}}, now);
    // The first notice check used the unverified claim; this repeats it on the verified list's own
    // URIs.
    require_notice(list.info.scheme_uris, anchor);
    return list;
}

TrustedList read_list_of_lists(std::string_view lotl, const std::vector<ListSource>& pivots, const LotlAnchor& anchor,
                               std::time_t now) {
    const ParsedList current(lotl);
    std::vector<ParsedList> parsed;
    // The map holds pointers into `parsed`. Reserving up front means emplace_back never
    // reallocates, so those pointers stay valid.
    parsed.reserve(pivots.size());
    std::map<long long, const ParsedList*> by_sequence;
    for (const ListSource& source : pivots) {
        try {
            // A source that fails to parse is skipped, as is one whose claim fails or that is not
            // a list of lists. Such a pivot is then reported as missing by the chain.
            parsed.emplace_back(source.bytes);
            const detail::ListClaim claim = parsed.back().claim();
            if (claim.kind == ListKind::ListOfLists)
                by_sequence.emplace(claim.sequence, &parsed.back());
        } catch (const ListRefused&) {
            // Not a list at all: a pivot it stood for is missing, and said so.
        }
    }
    // The per-pivot reports are collected only to satisfy the call and are discarded here.
    std::map<long long, ListReport> reports;
    return read_list_of_lists(current, by_sequence, anchor, now, reports);
}

} // namespace pdfsign::trusted_lists
