// Which list is read with which signers: the lists of the lists against the
// pinned fingerprints, each national list against what a verified list of
// the lists gives for its territory. The XML itself is the list reader's
// (list_reader.h).
#include "pdfsign/trusted_lists/trusted_list.h"

#include "pdfsign/trusted_lists/list_reader.h"

#include <utility>

namespace pdfsign::trusted_lists {

using namespace detail;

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
    }
    return "none";
}

TrustedListSet load_trusted_lists(const std::vector<ListSource>& sources,
                                  const std::vector<std::string>& lotl_fingerprints, std::time_t now) {
    TrustedListSet set;
    set.reports.resize(sources.size());
    std::vector<ListPointer> pointers;
    bool have_lotl = false;
    // A national list met before any list of the lists waits, parsed, for one.
    std::vector<std::pair<std::size_t, ParsedList>> waiting;

    auto national = [&](std::size_t i, const ParsedList& parsed) {
        ListReport& report = set.reports[i];
        if (!have_lotl)
            throw ListRefused(Refusal::NoListOfLists, "no verified list of the lists is loaded to say who signs it");
        SignerPins pins;
        for (const auto& p : pointers)
            if (p.territory == report.territory)
                pins.certificates.insert(pins.certificates.end(), p.certificates.begin(), p.certificates.end());
        if (pins.certificates.empty())
            throw ListRefused(Refusal::NoListOfLists, "the list of the lists names no trusted list for " +
                                                          (report.territory.empty() ? std::string("its territory") : report.territory));
        TrustedList list = parsed.read(pins, now);
        report.used = true;
        report.next_update = list.info.next_update;
        report.sequence = list.info.sequence;
        for (auto& s : list.services)
            set.services.push_back(std::move(s));
    };
    auto refuse = [&](std::size_t i, const ListRefused& e) {
        set.reports[i].used = false;
        set.reports[i].refusal = e.refusal();
        set.reports[i].problem = e.what();
    };

    for (std::size_t i = 0; i < sources.size(); ++i) {
        ListReport& report = set.reports[i];
        report.name = sources[i].name;
        try {
            ParsedList parsed(sources[i].bytes);
            const ListClaim claim = parsed.claim();
            report.kind = claim.kind;
            report.territory = claim.territory;
            if (claim.kind == ListKind::ListOfLists) {
                TrustedList list = parsed.read(SignerPins{lotl_fingerprints, {}}, now);
                report.used = true;
                report.next_update = list.info.next_update;
                report.sequence = list.info.sequence;
                pointers.insert(pointers.end(), list.pointers.begin(), list.pointers.end());
                have_lotl = true;
            } else if (!have_lotl) {
                waiting.emplace_back(i, std::move(parsed));
            } else {
                national(i, parsed);
            }
        } catch (const ListRefused& e) {
            refuse(i, e);
        }
    }
    for (const auto& [i, parsed] : waiting) {
        try {
            national(i, parsed);
        } catch (const ListRefused& e) {
            refuse(i, e);
        }
    }
    return set;
}

} // namespace pdfsign::trusted_lists
