// The real EU lists (tests/data/trust-data, see its README) with the
// verifier's clock inside their validity: the shipped pins accept the list
// of the lists 390, which vouches for the Czech and Slovak lists; the real
// pivots lead from the 2019 signers to 390; and a one-byte change in any of
// them is refused.
#include "test_support.h"
#include "trusted_lists_config.h"

#include "pdfsign/trusted_lists/lotl_chain.h"
#include "pdfsign/trusted_lists/qualification.h"
#include "pdfsign/trusted_lists/trusted_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

using namespace testsupport;
namespace fs = std::filesystem;
namespace tl = pdfsign::trusted_lists;

namespace {

// 2026-12-10T00:00:00Z: every list here is inside its validity.
constexpr std::time_t CLOCK = 1796860800;
const std::vector<std::string> PIVOTS = {"eu-lotl-pivot-282.xml", "eu-lotl-pivot-300.xml", "eu-lotl-pivot-335.xml",
                                         "eu-lotl-pivot-341.xml", "eu-lotl-pivot-378.xml"};

fs::path data(const std::string& name) { return fs::path(QUILLORA_TEST_DATA) / "trust-data" / name; }

const std::string& bytes_of(const std::string& name) {
    static std::map<std::string, std::string> read;
    auto it = read.find(name);
    if (it == read.end())
        it = read.emplace(name, read_file(data(name))).first;
    return it->second;
}

tl::LotlAnchor shipped_pins() {
    return quillora::read_lotl_signers_file(fs::path(QUILLORA_TEST_DATA) / ".." / ".." / "packaging" / "lotl-signers.txt");
}

tl::LotlAnchor pins_of_2019() { return quillora::read_lotl_signers_file(data("oj-2019-lotl-signers.txt")); }

std::vector<tl::ListSource> sources(const std::vector<std::string>& names,
                                    const std::map<std::string, std::string>& replaced = {}) {
    std::vector<tl::ListSource> out;
    for (const std::string& name : names)
        out.push_back({name, replaced.count(name) ? replaced.at(name) : bytes_of(name)});
    return out;
}

const tl::ListReport& report(const tl::TrustedListSet& set, const std::string& name) {
    for (const auto& r : set.reports)
        if (r.name == name)
            return r;
    throw std::runtime_error("no report for " + name);
}

TEST(RealTrustedLists, ShippedPinsAcceptTheListOfTheListsAndItsNationalLists) {
    const tl::LotlAnchor pins = shipped_pins();
    ASSERT_EQ(pins.fingerprints.size(), 6u);
    EXPECT_EQ(pins.official_journal, "https://eur-lex.europa.eu/eli/C/2026/1944/oj");
    const tl::TrustedListSet set = tl::load_trusted_lists(sources({"eu-lotl-390.xml", "TL-CZ-181.xml", "TL-SK-145.xml"}), pins, CLOCK);
    for (const auto& r : set.reports)
        EXPECT_TRUE(r.used) << r.name << ": " << r.problem;
    EXPECT_EQ(report(set, "eu-lotl-390.xml").sequence, 390);
    EXPECT_EQ(report(set, "TL-CZ-181.xml").sequence, 181);
    EXPECT_EQ(report(set, "TL-SK-145.xml").territory, "SK");
    std::map<std::string, int> by_territory;
    for (const auto& s : set.services)
        ++by_territory[s.territory];
    EXPECT_GT(by_territory["CZ"], 0);
    EXPECT_GT(by_territory["SK"], 0);

    // Its pivots are older than the notice the pins come from: not needed.
    std::vector<std::string> all = PIVOTS;
    all.push_back("eu-lotl-390.xml");
    const tl::TrustedListSet with_pivots = tl::load_trusted_lists(sources(all), pins, CLOCK);
    EXPECT_TRUE(report(with_pivots, "eu-lotl-390.xml").used);
    for (const std::string& p : PIVOTS)
        EXPECT_EQ(report(with_pivots, p).refusal, tl::Refusal::NotNeeded) << p;

    // Pins of another notice than the one the list names are not taken.
    tl::LotlAnchor other = pins;
    other.official_journal = "https://eur-lex.europa.eu/eli/C/2031/1/oj";
    EXPECT_EQ(report(tl::load_trusted_lists(sources({"eu-lotl-390.xml"}), other, CLOCK), "eu-lotl-390.xml").refusal,
              tl::Refusal::OfficialJournal);
}

TEST(RealTrustedLists, ThePivotChainLeadsFromThe2019SignersToToday) {
    const tl::LotlAnchor from_2019 = pins_of_2019();
    ASSERT_EQ(from_2019.fingerprints.size(), 8u);
    // Without the pivots the 2019 signers cannot reach list 390.
    const tl::ListReport alone =
        report(tl::load_trusted_lists(sources({"eu-lotl-390.xml"}), from_2019, CLOCK), "eu-lotl-390.xml");
    EXPECT_EQ(alone.refusal, tl::Refusal::PivotChain) << alone.problem;
    EXPECT_NE(alone.problem.find("eu-lotl-pivot-282.xml"), std::string::npos) << alone.problem;

    std::vector<std::string> all = {"eu-lotl-390.xml", "TL-CZ-181.xml"};
    all.insert(all.end(), PIVOTS.rbegin(), PIVOTS.rend());
    const tl::TrustedListSet set = tl::load_trusted_lists(sources(all), from_2019, CLOCK);
    for (const auto& r : set.reports)
        EXPECT_TRUE(r.used) << r.name << ": " << r.problem;
    for (const std::string& p : PIVOTS)
        EXPECT_TRUE(report(set, p).pivot) << p;
    EXPECT_EQ(report(set, "eu-lotl-pivot-378.xml").sequence, 378);

    // The same from bytes, as the update reads a new list of the lists.
    const tl::TrustedList lotl = tl::read_list_of_lists(bytes_of("eu-lotl-390.xml"), sources(PIVOTS), from_2019, CLOCK);
    EXPECT_EQ(lotl.info.sequence, 390);
    std::vector<std::string> shipped = shipped_pins().fingerprints;
    std::vector<std::string> announced = tl::announced_signers(lotl);
    std::sort(shipped.begin(), shipped.end());
    std::sort(announced.begin(), announced.end());
    EXPECT_EQ(announced, shipped);
}

TEST(RealTrustedLists, AOneByteChangeInAnyListIsRefused) {
    std::vector<std::string> all = {"eu-lotl-390.xml", "TL-CZ-181.xml", "TL-SK-145.xml"};
    all.insert(all.end(), PIVOTS.begin(), PIVOTS.end());
    for (const std::string& changed : all) {
        SCOPED_TRACE(changed);
        // The first digit of the year the list was issued: still a date, still well-formed.
        std::string bytes = bytes_of(changed);
        const std::size_t at = bytes.find("ListIssueDateTime>");
        ASSERT_NE(at, std::string::npos);
        bytes[at + std::strlen("ListIssueDateTime>")] = '1';
        const tl::TrustedListSet set = tl::load_trusted_lists(sources(all, {{changed, bytes}}), pins_of_2019(), CLOCK);
        const tl::ListReport& r = report(set, changed);
        EXPECT_FALSE(r.used);
        EXPECT_EQ(r.refusal, tl::Refusal::SignatureInvalid) << r.problem;
        const tl::ListReport& lotl = report(set, "eu-lotl-390.xml");
        // A broken pivot breaks the chain to the list of the lists.
        if (changed.find("pivot") != std::string::npos) {
            EXPECT_EQ(lotl.refusal, tl::Refusal::PivotChain) << lotl.problem;
        } else if (changed != "eu-lotl-390.xml") {
            EXPECT_TRUE(lotl.used) << lotl.problem;
        }
    }
}

} // namespace
