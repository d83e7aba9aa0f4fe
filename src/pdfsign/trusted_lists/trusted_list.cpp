// Which list is read with which signers: the current list of the lists
// through its pivots from the pinned fingerprints (lotl_chain.h), each
// national list against what the current list of the lists gives for its
// territory. The XML itself is the list reader's (list_reader.h).
#include "pdfsign/trusted_lists/trusted_list.h"

#include "pdfsign/trusted_lists/list_reader.h"
#include "pdfsign/trusted_lists/lotl_chain.h"

#include <map>
#include <optional>
#include <utility>

namespace pdfsign::trusted_lists {

using namespace detail;

// Each Refusal maps to the lower-case code written into reports; a value outside the listed
// enumerators falls through the switch and gets "none".
const char* refusal_code(Refusal r) {
    switch (r) {
    case Refusal::None: return "none";
    case Refusal::TooLarge: return "too_large";
    case Refusal::Malformed: return "malformed";
    case Refusal::Doctype: return "doctype";
    case Refusal::TooDeep: return "too_deep";
    case Refusal::NotTrustedList: return "not_trusted_list";
    case Refusal::Unsigned: return "unsigned";
    case Refusal::SignatureShape: return "signature_shape";
    case Refusal::SignatureInvalid: return "signature_invalid";
    case Refusal::SignerNotTrusted: return "signer_not_trusted";
    case Refusal::Expired: return "expired";
    case Refusal::NoListOfLists: return "no_list_of_lists";
    case Refusal::OfficialJournal: return "official_journal";
    case Refusal::PivotChain: return "pivot_chain";
    case Refusal::NotNeeded: return "not_needed";
    }
    return "none";
}

// Works in passes over the same indices, so reports[i] always describes sources[i]: parse every
// source and pick the current list of the lists, verify every copy of it through its pivots and
// gather its pointers, label the pivots, and only then check the national lists against those
// pointers.
TrustedListSet load_trusted_lists(const std::vector<ListSource>& sources, const LotlAnchor& anchor, std::time_t now) {
    TrustedListSet set;
    set.reports.resize(sources.size());
    // Marks the source as unused and keeps its refusal code and message; name, kind and territory
    // filled in earlier stay as they are.
    auto refuse = [&](std::size_t i, const ListRefused& e) {
        set.reports[i].used = false;
        set.reports[i].refusal = e.refusal();
        set.reports[i].problem = e.what();
    };

    // Everything parsed first: which list of the lists is current, and which
    // are its pivots, is known only once all are seen.
    std::vector<std::optional<ParsedList>> parsed(sources.size());
    std::vector<ListClaim> claims(sources.size());
    std::optional<std::size_t> current;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        ListReport& report = set.reports[i];
        report.name = sources[i].name;
        try {
            // A source that fails to parse has its slot emptied, and every later pass skips it
            // because each tests parsed[i] first.
            parsed[i].emplace(sources[i].bytes);
            claims[i] = parsed[i]->claim();
            report.kind = claims[i].kind;
            report.territory = claims[i].territory;
            // The strict > keeps the first of equal sequences: with lists of the lists at 300, 301
            // and 301, the first 301 becomes current, and the second is still verified later
            // because only its sequence is compared.
            if (claims[i].kind == ListKind::ListOfLists && (!current || claims[i].sequence > claims[*current].sequence))
                current = i;
        } catch (const ListRefused& e) {
            parsed[i].reset();
            refuse(i, e);
        }
    }

    // The current list of the lists, reached through its pivots; another copy
    // of the same sequence is checked the same way.
    std::map<long long, const ParsedList*> pivots;
    std::map<long long, std::size_t> pivot_at;
    std::vector<std::size_t> pivot_copies;
    for (std::size_t i = 0; i < sources.size(); ++i)
        if (parsed[i] && claims[i].kind == ListKind::ListOfLists && claims[i].sequence < claims[*current].sequence) {
            if (pivots.emplace(claims[i].sequence, &*parsed[i]).second)
                pivot_at[claims[i].sequence] = i;
            else
                pivot_copies.push_back(i);
        }
    std::vector<ListPointer> pointers;
    bool have_lotl = false;
    std::map<long long, ListReport> pivot_reports;
    // Every copy carrying the current sequence is verified, and the pointers of each copy that
    // verifies are appended. have_lotl becomes true if any copy verified.
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (!parsed[i] || claims[i].kind != ListKind::ListOfLists || claims[i].sequence != claims[*current].sequence)
            continue;
        ListReport& report = set.reports[i];
        try {
            // read_list_of_lists leaves a report in pivot_reports, keyed by sequence, for each
            // pivot it followed. A sequence missing from that map is reported as not needed below.
            TrustedList list = read_list_of_lists(*parsed[i], pivots, anchor, now, pivot_reports);
            report.used = true;
            report.issued = list.info.issued;
            report.next_update = list.info.next_update;
            report.sequence = list.info.sequence;
            pointers.insert(pointers.end(), list.pointers.begin(), list.pointers.end());
            have_lotl = true;
        } catch (const ListRefused& e) {
            refuse(i, e);
        }
    }
    // The chain's report replaces this source's report as a whole. This source's name and
    // territory are copied into it first so that they survive the replacement.
    for (const auto& [sequence, i] : pivot_at) {
        ListReport& report = set.reports[i];
        report.pivot = true;
        report.sequence = sequence;
        if (const auto r = pivot_reports.find(sequence); r != pivot_reports.end()) {
            r->second.name = report.name;
            r->second.territory = report.territory;
            report = r->second;
        } else {
            report.used = false;
            report.refusal = Refusal::NotNeeded;
            report.problem = "the current list of the lists does not need the pivot " + std::to_string(sequence) +
                             " to reach its signers";
        }
    }
    // A duplicate pivot is never read. Its used flag is still false because no pass sets it.
    for (const std::size_t i : pivot_copies) {
        ListReport& report = set.reports[i];
        report.pivot = true;
        report.sequence = claims[i].sequence;
        report.refusal = Refusal::NotNeeded;
        report.problem = "another copy of the pivot " + std::to_string(claims[i].sequence) + " is the one read";
    }

    // This pass runs after every list of the lists has been read, so the pointers are complete
    // before any national list is checked.
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (!parsed[i] || claims[i].kind != ListKind::National)
            continue;
        ListReport& report = set.reports[i];
        try {
            if (!have_lotl)
                throw ListRefused(Refusal::NoListOfLists, "no verified list of the lists is loaded to say who signs it");
            // Only certificates are pinned, with no fingerprints. They come from the pointers of
            // every verified copy whose territory equals the territory the national list claims.
            // An empty territory matches only pointers that also have an empty territory.
            SignerPins pins;
            for (const auto& p : pointers)
                if (p.territory == report.territory)
                    pins.certificates.insert(pins.certificates.end(), p.certificates.begin(), p.certificates.end());
            if (pins.certificates.empty())
                throw ListRefused(Refusal::NoListOfLists,
                                  "the list of the lists names no trusted list for " +
                                      (report.territory.empty() ? std::string("its territory") : report.territory));
            // Services are moved into the set in source order. A list that throws adds none.
            TrustedList list = parsed[i]->read(pins, now);
            report.used = true;
            report.issued = list.info.issued;
            report.next_update = list.info.next_update;
            report.sequence = list.info.sequence;
            for (auto& s : list.services)
                set.services.push_back(std::move(s));
        } catch (const ListRefused& e) {
            refuse(i, e);
        }
    }
    return set;
}

} // namespace pdfsign::trusted_lists
