// Proof of existence for long-term signatures: a time stamp's authority is
// judged now, and a stamp whose authority has since expired counts only when
// a later document time stamp proves it was made before. Documents made here
// against the services on 127.0.0.1 (signer and units issued with chosen
// validity by the LTV test CA), then verified with the clock set later.
#include "ltv_fixture.h"
#include "pdf_fixtures.h"
#include "test_support.h"
#include "tsa_fixture.h"

#include "long_term_offer.h"
#include "pdfsign/longterm/long_term.h"
#include "pdfsign/pdf/pdf_document.h"
#include "pdfsign/verify/steps/proof_of_existence.h"
#include "pdfsign/verify/verifier.h"
#include "verification_report.h"

#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <map>

using namespace testsupport;
namespace fs = std::filesystem;
namespace v = pdfsign::verify;

namespace {

constexpr std::time_t DAY = 24 * 3600;

// The chain of proofs alone: stamps by where their revision ends, newest
// document time stamps proving older stamps made before their lapse.
TEST(ProofOfExistenceChain, NewestFirstEachLapsedStampNeedsAnEarlierProof) {
    using v::detail::Stamp;
    auto stamp = [](std::uint64_t end, bool document, std::time_t time, std::time_t lapsed, bool sound = true) {
        Stamp s;
        s.owner = static_cast<std::size_t>(end);
        s.document = document;
        s.end = end;
        s.time = time;
        s.sound = sound;
        s.lapsed = lapsed;
        s.field = "TS" + std::to_string(end);
        return s;
    };
    struct Case {
        std::string name;
        std::vector<Stamp> stamps;
        std::vector<bool> usable;
        std::optional<std::time_t> signature_time; // of the signature whose own stamp is the first
    };
    const std::vector<Case> table = {
        {"standing alone", {stamp(10, false, 100, 0)}, {true}, 100},
        {"lapsed, nothing later", {stamp(10, false, 100, 500)}, {false}, std::nullopt},
        {"lapsed, proved in time", {stamp(10, false, 100, 500), stamp(20, true, 400, 0)}, {true, true}, 100},
        {"lapsed, proved too late", {stamp(10, false, 100, 500), stamp(20, true, 600, 0)}, {false, true}, 600},
        {"a chain of three", {stamp(10, false, 100, 300), stamp(20, true, 200, 500), stamp(30, true, 450, 0)},
         {true, true, true}, 100},
        {"a broken link", {stamp(10, false, 100, 300), stamp(20, true, 200, 500), stamp(30, true, 600, 0)},
         {false, false, true}, 600},
        {"an unsound later stamp proves nothing", {stamp(10, false, 100, 500), stamp(20, true, 400, 0, false)},
         {false, false}, std::nullopt},
        {"an earlier revision proves nothing later", {stamp(20, false, 100, 500), stamp(10, true, 400, 0)},
         {false, true}, std::nullopt},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        const auto proofs = v::detail::prove_stamps(c.stamps);
        ASSERT_EQ(proofs.size(), c.usable.size());
        for (std::size_t i = 0; i < proofs.size(); ++i)
            EXPECT_EQ(proofs[i].usable, c.usable[i]) << i;
        const auto existence = v::detail::signature_existence(c.stamps, proofs, 0, c.stamps[0].end);
        EXPECT_EQ(existence.existed_before, c.signature_time);
    }
    // The links of the chain of three: the signature by its stamp, proved by
    // the first document time stamp, itself proved by the second.
    const auto& three = table[4].stamps;
    const auto links = v::detail::signature_existence(three, v::detail::prove_stamps(three), 0, 10).links;
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].subject, v::ExistenceProof::Subject::Signature);
    EXPECT_EQ(links[0].existed_before, 100);
    EXPECT_EQ(links[0].proved_by, v::ExistenceProof::Source::DocumentTimestamp);
    EXPECT_EQ(links[0].proved_by_time, 200);
    EXPECT_EQ(links[0].proved_by_field, "TS20");
    EXPECT_EQ(links[1].subject, v::ExistenceProof::Subject::DocumentTimestamp);
    EXPECT_EQ(links[1].subject_time, 200);
    EXPECT_EQ(links[1].proved_by_time, 450);
}

// A certificate of the LTV test CA (AIA to its responders) with chosen dates.
struct Issued {
    fs::path cert, key;
};

Issued issue_by_ltv_ca(const fs::path& dir, const std::string& name, const std::string& extensions, std::time_t from,
                       std::time_t until) {
    const LtvServices& pki = ltv_services();
    const fs::path cnf = pki.file("ca.cnf");
    Issued out{dir / (name + ".pem"), dir / (name + ".key")};
    run_openssl(dir, "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + shell_quote(out.key.string()));
    run_openssl(dir, "req -new -config " + shell_quote(cnf.string()) + " -key " + shell_quote(out.key.string()) +
                         " -subj " + shell_quote("/CN=" + name) + " -out " + shell_quote((dir / (name + ".csr")).string()));
    run_openssl(dir, "ca -config " + shell_quote(cnf.string()) + " -name int_ca -batch -notext -extfile " +
                         shell_quote(cnf.string()) + " -extensions " + extensions + " -startdate " +
                         openssl_ca_date(from) + " -enddate " + openssl_ca_date(until) + " -in " +
                         shell_quote((dir / (name + ".csr")).string()) + " -out " + shell_quote(out.cert.string()));
    return out;
}

// Rewrites the revocation date of the certificate with `subject` in an
// `openssl ca` index (its third column, "YYMMDDHHMMSSZ,reason").
void set_revocation_time(const fs::path& index, const std::string& subject, std::time_t when) {
    std::string text = read_file(index);
    const auto line = text.find("\t" + subject + "\n");
    ASSERT_NE(line, std::string::npos) << text;
    const auto start = text.rfind('\n', line) == std::string::npos ? 0 : text.rfind('\n', line) + 1;
    ASSERT_EQ(text[start], 'R') << text;
    const auto date = text.find('\t', text.find('\t', start) + 1) + 1;
    std::tm tm{};
    gmtime_r(&when, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%y%m%d%H%M%SZ", &tm);
    text.replace(date, 13, buf);
    write_file(index, text);
}

pdfsign::Credential credential_of(const fs::path& cert, const fs::path& key) {
    const LtvServices& pki = ltv_services();
    pdfsign::Credential c;
    c.certificate = read_certificate(cert);
    const std::string bytes = read_file(key);
    pdfsign::BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    c.key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    c.chain.push_back(read_certificate(pki.file("int.pem")));
    c.chain.push_back(read_certificate(pki.file("root.pem")));
    return c;
}

class ProofOfExistence : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        const fs::path d = dir_->path();
        const LtvServices& pki = ltv_services();
        pki.reset();
        t0_ = std::time(nullptr);
        // The signer expires first, then the unit of its time stamp; the
        // unit of the document time stamp stands ten years.
        const Issued signer = issue_by_ltv_ca(d, "PoE Signer", "v3_signer", t0_ - DAY, t0_ + 10 * DAY);
        const Issued unit_a = issue_by_ltv_ca(d, "PoE Unit A", "v3_tsa", t0_ - DAY, t0_ + 20 * DAY);
        const Issued unit_b = issue_by_ltv_ca(d, "PoE Unit B", "v3_tsa", t0_ - DAY, t0_ + 3650 * DAY);
        const std::vector<fs::path> chain = {pki.file("int.pem"), pki.file("root.pem")};
        FixedClockTsa tsa_a(t0_, {unit_a.cert, unit_a.key, chain});
        FixedClockTsa tsa_b(t0_ + 60, {unit_b.cert, unit_b.key, chain});

        const fs::path base = write_pdf(d / "base.pdf", make_pdf({}));
        auto sign = [&](const std::string& name, const pdfsign::Credential& credential, const std::string& tsa, bool ltv) {
            pdfsign::PdfDocument doc(base);
            doc.add_signature_field("Sig1", 0, 50, 50, 200, 60);
            pdfsign::SignatureMetadata meta;
            meta.field_name = "Sig1";
            pdfsign::CmsOptions cms;
            cms.tsa_url = tsa;
            cms.long_term_validation = ltv;
            pdfsign::StampStyle style;
            style.text_template = "%(signer)s";
            doc.sign(meta, credential, cms, style, d / (name + ".pdf"));
            files_[name] = d / (name + ".pdf");
        };
        sign("blt", credential_of(signer.cert, signer.key), tsa_a.url(), true);
        pdfsign::LongTermOptions lta;
        lta.archive_tsa_url = tsa_b.url();
        pdfsign::extend_signatures(files_["blt"], d / "blta.pdf", lta);
        files_["blta"] = d / "blta.pdf";
        // Revoked for a compromised key, an hour after the time its stamp
        // states; the CA's record says when, to the second.
        const Issued leaked = issue_by_ltv_ca(d, "PoE Leaked Signer", "v3_signer", t0_ - DAY, t0_ + 3650 * DAY);
        sign("backdated", credential_of(leaked.cert, leaked.key), tsa_a.url(), false);
        run_openssl(d, "ca -config " + shell_quote(pki.file("ca.cnf").string()) + " -name int_ca -revoke " +
                           shell_quote(leaked.cert.string()) + " -crl_reason keyCompromise");
        set_revocation_time(pki.file("int") / "index.txt", "/CN=PoE Leaked Signer", t0_ + 3600);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    static v::VerifyOptions at(std::time_t now, bool offline = true) {
        v::VerifyOptions o;
        o.trust_files = {ltv_services().file("root.pem")};
        o.system_trust = false;
        o.offline = offline;
        o.now = now;
        return o;
    }

    static inline TempDir* dir_ = nullptr;
    static inline std::time_t t0_ = 0;
    static inline std::map<std::string, fs::path> files_;
};

TEST_F(ProofOfExistence, ATimeStampCountsWhileItsAuthorityStandsOrALaterOneProvesIt) {
    constexpr const char* UNPROVEN = "the time stamp's authority has expired and no later time stamp proves when it was made";
    struct Case {
        std::string name;
        std::string file;
        std::time_t now;
        bool offline;
        v::Verdict verdict; // of the first signature
        v::Reason reason;
        std::string detail;
    };
    const std::vector<Case> table = {
        {"B-LTA while everything stands", "blta", t0_ + 5 * DAY, true, v::Verdict::Valid, v::Reason::Ok, ""},
        {"B-LT after its signer expired, its unit standing", "blt", t0_ + 15 * DAY, true, v::Verdict::Valid, v::Reason::Ok, ""},
        {"B-LTA after signer and first unit expired", "blta", t0_ + 100 * DAY, true, v::Verdict::Valid, v::Reason::Ok, ""},
        {"B-LTA once the archive unit expired too", "blta", t0_ + 3660 * DAY, true, v::Verdict::Indeterminate,
         v::Reason::TimestampUnproven, UNPROVEN},
        {"B-LT whose unit expired, nothing later", "blt", t0_ + 100 * DAY, true, v::Verdict::Indeterminate,
         v::Reason::TimestampUnproven, UNPROVEN},
        // A revoked signer's signature under a stamp that says it was made
        // before the revocation, by a unit since expired: what keys leaked
        // after the unit's expiry could make today. Online, the revocation
        // is known.
        {"back-dated by an expired unit", "backdated", t0_ + 100 * DAY, false, v::Verdict::Indeterminate,
         v::Reason::TimestampUnproven, UNPROVEN},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        const v::DocumentResult d = v::verify_document(files_.at(c.file), at(c.now, c.offline));
        ASSERT_TRUE(d.readable) << d.error;
        ASSERT_FALSE(d.signatures.empty());
        const v::SignatureResult& s = d.signatures[0];
        EXPECT_EQ(s.verdict, c.verdict) << s.detail;
        EXPECT_EQ(s.reason, c.reason) << s.detail;
        EXPECT_EQ(s.detail, c.detail);
        EXPECT_EQ(s.timestamp.authority_valid_until, s.timestamp.chain.at(0).certificate.not_after);
        if (c.file == "blta") {
            EXPECT_EQ(s.level, v::PadesLevel::BLTA);
        }
    }
}

TEST_F(ProofOfExistence, TheReportSaysWhichTimeStampProvedWhat) {
    const v::DocumentResult d = v::verify_document(files_.at("blta"), at(t0_ + 100 * DAY));
    ASSERT_EQ(d.signatures.size(), 2u);
    const v::SignatureResult& s = d.signatures[0];
    const v::SignatureResult& archive = d.signatures[1];
    ASSERT_EQ(s.verdict, v::Verdict::Valid) << s.detail;
    EXPECT_EQ(archive.verdict, v::Verdict::Valid) << archive.detail;
    // Checked when its own time stamp says, the revocation answers those the
    // document carries for that time.
    EXPECT_EQ(s.reference_time, s.timestamp.time);
    EXPECT_EQ(s.chain.at(0).revocation.source, "DSS");
    EXPECT_EQ(s.timestamp.chain.at(0).revocation.source, "DSS");
    ASSERT_EQ(s.existence_proofs.size(), 1u);
    const v::ExistenceProof& p = s.existence_proofs[0];
    EXPECT_EQ(p.subject, v::ExistenceProof::Subject::Signature);
    EXPECT_EQ(p.existed_before, s.timestamp.time);
    EXPECT_EQ(p.proved_by, v::ExistenceProof::Source::DocumentTimestamp);
    EXPECT_EQ(p.proved_by_time, archive.timestamp.time);
    EXPECT_EQ(p.proved_by_field, archive.field_name);

    const std::string en = quillora::verification_text(d, "en");
    const std::string line = "The signature existed before " + quillora::verification_time_text(s.timestamp.time) +
                             ", proved by the document time stamp of " +
                             quillora::verification_time_text(archive.timestamp.time) + " (" + archive.field_name + ").";
    EXPECT_NE(en.find(line), std::string::npos) << en;
    const std::string cs = quillora::verification_text(d, "cs");
    EXPECT_NE(cs.find("Podpis existoval před " + quillora::verification_time_text(s.timestamp.time) +
                      ", což dokazuje časové razítko dokumentu z "),
              std::string::npos)
        << cs;
    const nlohmann::json j = quillora::verification_json(d, "en");
    EXPECT_EQ(j["signatures"][0]["existence_proofs"][0]["proved_by"], "document_timestamp");
    EXPECT_EQ(j["signatures"][0]["existence_proofs"][0]["text"], line);

    // While its own authority stands, the signature's time stamp proves it alone.
    const v::DocumentResult early = v::verify_document(files_.at("blta"), at(t0_ + 5 * DAY));
    ASSERT_EQ(early.signatures.at(0).existence_proofs.size(), 1u);
    EXPECT_EQ(early.signatures[0].existence_proofs[0].proved_by, v::ExistenceProof::Source::OwnTimestamp);
    EXPECT_NE(quillora::verification_text(early, "en").find(", proved by its time stamp."), std::string::npos);

    // Nothing proves the B-LT one: the Czech report says so in Czech.
    const v::DocumentResult blt = v::verify_document(files_.at("blt"), at(t0_ + 100 * DAY));
    EXPECT_TRUE(blt.signatures.at(0).existence_proofs.empty());
    EXPECT_NE(quillora::verification_text(blt, "cs").find("žádné pozdější časové razítko neprokazuje, kdy bylo vytvořeno"),
              std::string::npos);
}

TEST_F(ProofOfExistence, TheWindowOffersANewTimeStampWithinAYearOfTheNewestAuthoritysExpiry) {
    // The archive unit expires ten years on: no offer now, one within its last year.
    const v::DocumentResult now = v::verify_document(files_.at("blta"), at(t0_ + 5 * DAY));
    EXPECT_FALSE(quillora::long_term_offer(now, t0_ + 5 * DAY));
    const std::time_t late = t0_ + 3500 * DAY;
    const v::DocumentResult d = v::verify_document(files_.at("blta"), at(late));
    ASSERT_EQ(d.signatures.at(0).verdict, v::Verdict::Valid) << d.signatures[0].detail;
    const auto offer = quillora::long_term_offer(d, late);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->expires, d.signatures.at(1).timestamp.authority_valid_until);
    EXPECT_EQ(offer->field, d.signatures[1].field_name);
}

} // namespace
