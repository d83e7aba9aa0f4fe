// Time-stamp units the EU trusted lists name: the unit's own certificate as
// a QTST service, or the CA that issues units. Lists made here and signed
// with xmlsec1; units issued by a PKI nobody trusts otherwise, so that only
// the list can vouch for them.
#include "pdf_fixtures.h"
#include "test_support.h"
#include "trusted_list_fixtures.h"
#include "tsa_fixture.h"

#include "pdfsign/longterm/doc_timestamp.h"
#include "pdfsign/output/files.h"
#include "pdfsign/pdf/pdf_document.h"
#include "pdfsign/trusted_lists/qualification.h"
#include "pdfsign/trusted_lists/trusted_list.h"
#include "pdfsign/verify/verifier.h"

#include <gtest/gtest.h>

#include <map>

using namespace testsupport;
namespace fs = std::filesystem;
namespace tl = pdfsign::trusted_lists;
namespace v = pdfsign::verify;

namespace {

constexpr std::time_t DAY = 24 * 3600;

class ListedTimeStampUnits : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        const fs::path d = dir_->path();
        const TestPki& pki = test_pki();
        const TestPki& units = test_pki(KeyType::EcP256, "Time Stamp Unit Maker");
        // The time is read after both test PKIs are built, so every certificate and stamp dated
        // from now_ falls within their validity.
        now_ = std::time(nullptr); // once the CAs exist: every stamp falls inside their validity

        std::map<std::string, Signer> signers;
        // Two RSA 2048 list signers issued by the ordinary test PKI: "lotl" signs the list of the
        // lists, and "cz" signs every national list the lotl points to.
        for (const char* name : {"lotl", "cz"}) {
            run_openssl(d, std::string("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out ") + name + ".key");
            CertificateRequest request;
            request.common_name = std::string("Trusted list signer ") + name;
            request.key = d / (std::string(name) + ".key");
            request.start_date = openssl_ca_date(now_ - DAY);
            Signer s;
            s.key = request.key;
            s.cert = issue_certificate(pki, d, request);
            s.der = der_of(s.cert);
            signers[name] = s;
        }
        // The SHA-256 of the lotl signer's DER, given to LotlAnchor in options(), so a loaded lotl
        // is accepted only when that certificate signed it.
        fingerprint_ = tl::sha256_hex(signers["lotl"].der);

        // Two units, each valid for twenty days; the unit-issuing CA is the
        // unit PKI's intermediate.
        auto unit = [&](const std::string& name) {
            // Each unit runs from now_ - DAY to now_ + 20 * DAY, so cases judged at now_ + 100 *
            // DAY fall 80 days after the unit certificate expired.
            CertificateRequest request;
            request.common_name = name;
            request.start_date = openssl_ca_date(now_ - DAY);
            request.end_date = openssl_ca_date(now_ + 20 * DAY);
            // The extensions make the unit a critical timeStamping leaf that can only sign.
            request.extensions = "basicConstraints = critical, CA:FALSE\nkeyUsage = critical, digitalSignature\n"
                                 "extendedKeyUsage = critical, timeStamping\n";
            return issue_certificate(units, d, request);
        };
        const fs::path listed_unit = unit("Listed Unit");
        const fs::path issued_unit = unit("Issued Unit");

        // The lotl is issued an hour before now_ and is due for update 30 days later, so loading
        // it at now_ finds it current.
        ListSpec lotl;
        lotl.lotl = true;
        lotl.territory = "EU";
        lotl.issued = now_ - 3600;
        lotl.next_update = now_ + 30 * DAY;
        // The CZ pointer carries the cz signer's DER, which ties every national list below to that
        // signer.
        lotl.pointers = {{"CZ", signers["cz"].der}};
        lists_["lotl"] = sign_list(d, "lotl", lotl, signers["lotl"]);
        // Writes a CZ list holding one service, signs it with cz, and files its text in lists_
        // under the given name.
        auto national = [&](const std::string& name, const ServiceSpec& service) {
            ListSpec cz;
            cz.issued = now_ - 3600;
            cz.next_update = now_ + 30 * DAY;
            cz.services = {service};
            lists_[name] = sign_list(d, name, cz, signers["cz"]);
        };
        // The service was granted 100 days before now_, well before any stamp.
        national("unit", {"Listed Unit", tl::SERVICE_TYPE_QTST, der_of(listed_unit), {{"granted", now_ - 100 * DAY}}, ""});
        national("ca", {"Unit Issuing CA", tl::SERVICE_TYPE_QTST, der_of(units.intermediate_cert),
                        {{"granted", now_ - 100 * DAY}}, ""});
        // Withdrawal 10 days before now_ follows the grant, so the service stands withdrawn at the
        // stamps' time.
        national("withdrawn", {"Listed Unit", tl::SERVICE_TYPE_QTST, der_of(listed_unit),
                               {{"withdrawn", now_ - 10 * DAY}, {"granted", now_ - 100 * DAY}}, ""});

        // Both TSAs sign with the same unit key and send the same chain; only the unit certificate
        // differs. Each TSA stamps the fixed time now_.
        const std::vector<fs::path> chain = {units.intermediate_cert, units.root_cert};
        FixedClockTsa by_listed(now_, {listed_unit, units.key_pem, chain});
        FixedClockTsa by_issued(now_, {issued_unit, units.key_pem, chain});
        // One base PDF underlies all three outputs.
        const fs::path base = write_pdf(d / "base.pdf", make_pdf({}));
        // Signs base into name.pdf with the ordinary test PKI credential, asking the given TSA for
        // the signature's time stamp.
        auto sign = [&](const std::string& name, const std::string& tsa) {
            pdfsign::PdfDocument doc(base);
            doc.add_signature_field("Sig1", 0, 50, 50, 200, 60);
            pdfsign::SignatureMetadata meta;
            meta.field_name = "Sig1";
            pdfsign::CmsOptions cms;
            cms.tsa_url = tsa;
            pdfsign::StampStyle style;
            style.text_template = "%(signer)s";
            doc.sign(meta, load_credential(pki), cms, style, d / (name + ".pdf"));
            pdfs_[name] = d / (name + ".pdf");
        };
        sign("listed", by_listed.url());
        sign("issued", by_issued.url());
        {
            pdfsign::TempOutput out(d / "archived.pdf");
            out.append(read_file(base));
            pdfsign::append_document_timestamp(out, by_listed.url(), {}, std::chrono::seconds(30));
            out.flush_to_disk();
            out.commit();
            pdfs_["archived"] = d / "archived.pdf";
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // Only the ordinary test PKI root is trusted, with no system store and no network. The unit
    // PKI's root is never trusted, so trust in a stamp can come only from a list.
    static v::VerifyOptions options(std::time_t at, const std::string& list) {
        v::VerifyOptions o;
        o.trust_files = {test_pki().root_cert};
        o.system_trust = false;
        o.offline = true;
        o.now = at;
        // An empty list name loads no lists at all. Otherwise the lotl and the one named national
        // list are loaded, always at now_, so freshness is judged at now_ even when a case
        // verifies at now_ + 100 * DAY.
        if (!list.empty())
            o.trusted_lists = std::make_shared<const tl::TrustedServices>(
                tl::load_trusted_lists({{"lotl", lists_.at("lotl")}, {list, lists_.at(list)}}, tl::LotlAnchor({fingerprint_}), now_));
        return o;
    }

    static inline TempDir* dir_ = nullptr;
    static inline std::time_t now_ = 0;
    static inline std::string fingerprint_;
    static inline std::map<std::string, std::string> lists_;
    static inline std::map<std::string, fs::path> pdfs_;
};

TEST_F(ListedTimeStampUnits, AUnitTheListNamesOrWhoseIssuerItNamesIsTrustedAndQualified) {
    struct Case {
        std::string name;
        std::string pdf;
        std::string list; // national list loaded with the list of the lists; empty: none
        std::time_t at;
        v::Verdict verdict;
        v::Reason reason;
        std::string trusted_list; // of the time stamp; empty: not qualified
    };
    const std::vector<Case> table = {
        {"the unit's own certificate listed", "listed", "unit", now_, v::Verdict::Valid, v::Reason::Ok, "CZ, Listed Unit"},
        // The listed unit is the anchor: its expiry is not judged, the
        // list's status at the stamp's time is.
        {"listed unit after its certificate expired", "listed", "unit", now_ + 100 * DAY, v::Verdict::Valid, v::Reason::Ok,
         "CZ, Listed Unit"},
        {"the same unit without lists", "listed", "", now_, v::Verdict::Indeterminate, v::Reason::TimestampUntrusted, ""},
        {"the unit-issuing CA listed", "issued", "ca", now_, v::Verdict::Valid, v::Reason::Ok, "CZ, Unit Issuing CA"},
        // Under a listed CA the unit is judged now like any certificate.
        {"issued unit after it expired", "issued", "ca", now_ + 100 * DAY, v::Verdict::Indeterminate,
         v::Reason::TimestampUnproven, "CZ, Unit Issuing CA"},
        {"a withdrawn service", "listed", "withdrawn", now_, v::Verdict::Indeterminate, v::Reason::TimestampUntrusted, ""},
        {"a document time stamp by the listed unit", "archived", "unit", now_, v::Verdict::Valid, v::Reason::Ok,
         "CZ, Listed Unit"},
        {"a document time stamp by a withdrawn unit", "archived", "withdrawn", now_, v::Verdict::Untrusted,
         v::Reason::NoTrustAnchor, ""},
    };
    // Each case verifies its PDF afresh with its own options. SCOPED_TRACE puts the case name on
    // every failure.
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        const v::DocumentResult d = v::verify_document(pdfs_.at(c.pdf), options(c.at, c.list));
        ASSERT_TRUE(d.readable) << d.error;
        // Each PDF holds one signature entry; for "archived" this is the document time stamp
        // itself.
        ASSERT_EQ(d.signatures.size(), 1u);
        const v::SignatureResult& s = d.signatures[0];
        EXPECT_EQ(s.verdict, c.verdict) << s.detail;
        EXPECT_EQ(s.reason, c.reason) << s.detail;
        EXPECT_EQ(s.timestamp.qualified, !c.trusted_list.empty()) << s.timestamp.problem;
        EXPECT_EQ(s.timestamp.trusted_list, c.trusted_list);
        // anchor_source is checked only on the CMS signatures' stamps, not on the document time
        // stamp.
        if (!c.trusted_list.empty() && c.pdf != "archived") {
            EXPECT_EQ(s.timestamp.anchor_source, "EU trusted list");
        }
    }
}

} // namespace
