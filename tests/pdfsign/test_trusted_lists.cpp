// EU trusted lists made here: a list of the lists and two national lists
// (CZ, SK), signed with test keys by the xmlsec1 command line, and their
// hostile variants; then signatures judged against them.
//
// The CZ list has a CA/QC service (the test PKI's intermediate CA) granted
// since 100 days ago and withdrawn 10 days from now, and a QTST service (the
// test time-stamp authority).
#include "pdf_fixtures.h"
#include "trusted_list_fixtures.h"
#include "test_support.h"
#include "tsa_fixture.h"

#include "pdfsign/pdf/pdf_document.h"
#include "pdfsign/trusted_lists/compact_form.h"
#include "pdfsign/trusted_lists/qualification.h"
#include "pdfsign/trusted_lists/trusted_list.h"
#include "pdfsign/verify/verifier.h"
#include "verification_report.h"

#include <nlohmann/json.hpp>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <map>

using namespace testsupport;
namespace fs = std::filesystem;
namespace tl = pdfsign::trusted_lists;
namespace v = pdfsign::verify;

namespace {

// Seconds in one day. Every list, certificate and clock time below is now_ plus or minus multiples
// of it, so the fixture holds whatever day the suite runs.
constexpr std::time_t DAY = 24 * 3600;

// Suite-wide fixture. SetUpTestSuite builds every key, list and PDF once into a temporary
// directory, and the tests only read the static maps filled there.
class TrustedLists : public ::testing::Test {
  protected:
    // The steps run in a fixed order. Signer certificates come first, because the list of the
    // lists points at their DER and every list is signed with them. The lists come next and are
    // written out as files for the command-line test. The signed PDFs come last, because they need
    // the test PKI that the CZ list names.
    static void SetUpTestSuite() {
        // Allocated with new and deleted in TearDownTestSuite, so the directory and the files in
        // it outlive each single test.
        dir_ = new TempDir();
        const fs::path d = dir_->path();
        // Captured once, so that list validity, service history and the clocks the tests verify at
        // all agree on one instant.
        now_ = std::time(nullptr);
        const TestPki& pki = test_pki();
        // One signing key per list role. "rogue" is neither pinned nor pointed to by the list of
        // the lists, so anything it signs should be refused as an untrusted signer.
        for (const char* name : {"lotl", "cz", "sk", "rogue"}) {
            run_openssl(d, std::string("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out ") + name + ".key");
            CertificateRequest request;
            request.common_name = std::string("Trusted list signer ") + name;
            request.key = d / (std::string(name) + ".key");
            // Each signer certificate becomes valid a day before now_, so it is already valid when
            // the lists are signed and judged.
            request.start_date = openssl_ca_date(now_ - DAY);
            Signer s;
            s.key = request.key;
            s.cert = issue_certificate(pki, d, request);
            s.der = der_of(s.cert);
            signers_[name] = s;
        }
        // The only pin the suite uses: load() anchors the list of the lists to this SHA-256
        // fingerprint of the lotl signer's DER. A list of the lists signed by any other key is
        // therefore refused, which is what "lotl_unpinned" checks.
        fingerprint_ = tl::sha256_hex(signers_["lotl"].der);
        // The same pin as a signers file, read through --lotl-signers by
        // CommandLineTakesTrustedLists. The leading line is a comment in that file.
        write_file(d / "lotl-signers.txt", "# test key\n" + fingerprint_ + "\n");

        ListSpec lotl;
        lotl.lotl = true;
        lotl.territory = "EU";
        lotl.issued = now_ - 3600;
        lotl.next_update = now_ + 30 * DAY;
        // Each pointer pairs a territory with the certificate allowed to sign that national list.
        // This is how the CZ and SK lists become acceptable, and why "cz_by_rogue" fails with
        // "verifies with none".
        lotl.pointers = {{"CZ", signers_["cz"].der}, {"SK", signers_["sk"].der}};
        lists_["lotl"] = sign_list(d, "lotl", lotl, signers_["lotl"]);
        // Same content as the real list of the lists, but signed by the unpinned rogue key.
        lists_["lotl_unpinned"] = sign_list(d, "lotl_unpinned", lotl, signers_["rogue"]);

        ListSpec cz;
        cz.issued = now_ - 3600;
        cz.next_update = now_ + 30 * DAY;
        // The CA history is given newest first: withdrawn at now_+10 days, granted since now_-100
        // days. The first test expects history[0] to be the withdrawal. The extension adds the
        // qualifier QCForESig under the criterion "nonRepudiation set, atLeastOne".
        cz.services = {
            {"Test Qualified CA", tl::SERVICE_TYPE_CA_QC, der_of(pki.intermediate_cert),
             {{"withdrawn", now_ + 10 * DAY}, {"granted", now_ - 100 * DAY}},
             "<tsl:Extension Critical=\"true\"><ecc:Qualifications><ecc:QualificationElement><ecc:Qualifiers>"
             "<ecc:Qualifier uri=\"" + std::string(TL_QUALIFIER) + "QCForESig\"/></ecc:Qualifiers>"
             "<ecc:CriteriaList assert=\"atLeastOne\"><ecc:KeyUsage><ecc:KeyUsageBit name=\"nonRepudiation\">true"
             "</ecc:KeyUsageBit></ecc:KeyUsage></ecc:CriteriaList></ecc:QualificationElement></ecc:Qualifications>"
             "</tsl:Extension>"},
            {"Test Qualified TSA", tl::SERVICE_TYPE_QTST, der_of(tsa_pki().tsa_cert), {{"granted", now_ - 100 * DAY}}, ""},
        };
        lists_["cz"] = sign_list(d, "cz", cz, signers_["cz"]);
        // Same CZ content signed by rogue, whose certificate the list of the lists does not name
        // for CZ.
        lists_["cz_by_rogue"] = sign_list(d, "cz_by_rogue", cz, signers_["rogue"]);
        std::string tampered = lists_["cz"];
        // Changes the first four characters "Test" of the TSA name to "Best" after signing. The
        // signed digest no longer matches, so the expected refusal is SignatureInvalid.
        tampered.replace(tampered.find("Test Qualified TSA"), 4, "Best");
        lists_["cz_tampered"] = tampered;
        ListSpec expired = cz;
        // Issued 39 days before next_update, which lies a day in the past. The list is well formed
        // but expired at now_, so the expected refusal is Expired.
        expired.issued = now_ - 40 * DAY + 3600;
        expired.next_update = now_ - DAY;
        lists_["cz_expired"] = sign_list(d, "cz_expired", expired, signers_["cz"]);

        // Wrapping: the reference names the scheme information only; and a
        // list signed by Id whose signed root was moved into the signature
        // under a forged root.
        ListSpec partial = cz;
        partial.reference = "#scheme";
        // The signature's reference covers only the scheme information, so the rest of the list is
        // unsigned. It is expected to be refused as SignatureShape, with "#scheme" in the message.
        lists_["cz_partial_reference"] = sign_list(d, "cz_partial", partial, signers_["cz"], "SchemeInformation");
        ListSpec by_id = cz;
        by_id.root_id = "tsl";
        by_id.reference = "#tsl";
        // The root carries Id "tsl" and the reference points to "#tsl". The first test accepts
        // this as covering the whole list, like a reference by the empty URI.
        const std::string signed_by_id = sign_list(d, "cz_by_id", by_id, signers_["cz"], "TrustServiceStatusList");
        lists_["cz_by_id"] = signed_by_id;
        {
            // Offsets in the by-Id list: the start of the signature element, the point just past
            // its closing tag, and the start of the root element.
            const auto sig_at = signed_by_id.find("<ds:Signature");
            const auto sig_end = signed_by_id.find("</ds:Signature>") + std::strlen("</ds:Signature>");
            const auto root_at = signed_by_id.find("<tsl:TrustServiceStatusList");
            const std::string signature = signed_by_id.substr(sig_at, sig_end - sig_at);
            // The signed root with its signature cut out and its closing tag added back. These are
            // exactly the bytes the "#tsl" digest was made over.
            const std::string original_root = signed_by_id.substr(root_at, sig_at - root_at) + "</tsl:TrustServiceStatusList>";
            std::string forged = signed_by_id.substr(0, sig_at);
            // Renames the outer root's Id, so "#tsl" can no longer resolve to it. "Id=\"tsl\"" is
            // 8 characters long.
            forged.replace(forged.find("Id=\"tsl\""), 8, "Id=\"forged\"");
            // Changes the 17 characters of the CA name in the outer, unsigned root, so a verifier
            // that trusts that root would report a forged service.
            forged.replace(forged.find("Test Qualified CA"), 17, "Forged Qualified CA");
            // Rebuilds the document as: forged root, the signature without its end tag, a
            // ds:Object holding the original signed root, then the closing tags. The digest for
            // "#tsl" still matches the element inside the signature, so the refusal must come from
            // the reference not covering the document root.
            lists_["cz_wrapped"] = forged + signature.substr(0, signature.size() - std::strlen("</ds:Signature>")) +
                                   "<ds:Object>" + original_root + "</ds:Object></ds:Signature></tsl:TrustServiceStatusList>\n";
        }

        ListSpec sk;
        sk.territory = "SK";
        sk.issued = now_ - 3600;
        sk.next_update = now_ + 30 * DAY;
        // The SK CA service is listed with the SK signer's own certificate.
        sk.services = {{"Slovak Qualified CA", tl::SERVICE_TYPE_CA_QC, signers_["sk"].der, {{"granted", now_ - 100 * DAY}}, ""}};
        lists_["sk"] = sign_list(d, "sk", sk, signers_["sk"]);
        ListSpec unsigned_list = sk;
        std::string bare = list_template(unsigned_list);
        // Removes everything from "<ds:Signature" through "</ds:Signature>" (15 characters) from
        // the unsigned template, leaving a list with no signature at all. The expected refusal is
        // Unsigned.
        bare.erase(bare.find("<ds:Signature"), bare.find("</ds:Signature>") + 15 - bare.find("<ds:Signature"));
        lists_["sk_unsigned"] = bare;

        // Nested entities that expand six-fold at each level. The test expects a Doctype refusal
        // that names the DOCTYPE, not an expansion.
        lists_["doctype_bomb"] =
            "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;\">"
            "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">]>\n"
            "<tsl:TrustServiceStatusList xmlns:tsl=\"http://uri.etsi.org/02231/v2#\">&lol3;</tsl:TrustServiceStatusList>";
        // An external entity aimed at a loopback port nobody listens on. It is also expected to be
        // refused as Doctype.
        lists_["external_entity"] =
            "<?xml version=\"1.0\"?>\n<!DOCTYPE x [<!ENTITY xxe SYSTEM \"http://127.0.0.1:" + std::to_string(dead_port()) +
            "/x\">]>\n<tsl:TrustServiceStatusList xmlns:tsl=\"http://uri.etsi.org/02231/v2#\">&xxe;</tsl:TrustServiceStatusList>";
        // 300 nested elements, with no trusted-list content at all. The expected refusal is
        // TooDeep, with "deeply" in the message.
        for (int i = 0; i < 300; ++i)
            lists_["deep"] += "<a>";
        for (int i = 0; i < 300; ++i)
            lists_["deep"] += "</a>";
        // The root is opened but never closed, so the expected refusal is Malformed.
        lists_["malformed"] = "<tsl:TrustServiceStatusList xmlns:tsl=\"http://uri.etsi.org/02231/v2#\">";
        // Every entry, the hostile ones included, is written as <name>.list.xml for the
        // --trusted-list options of the command-line test.
        for (const auto& [name, bytes] : lists_)
            write_file(d / (name + ".list.xml"), bytes);

        // Signatures by the CA of the CZ list.
        const fs::path base = write_pdf(d / "base.pdf", make_pdf({}));
        // Issues a fresh leaf from the test PKI with the given extensions, puts it into the PKI's
        // credential, and signs a copy of base.pdf into <name>.pdf. The path is kept in pdfs_. tsa
        // empty means no time stamp is requested.
        auto sign_pdf = [&](const std::string& name, const std::string& extensions, const std::optional<std::string>& tsa) {
            CertificateRequest request;
            request.common_name = "Qualified " + name;
            request.extensions += extensions;
            request.start_date = openssl_ca_date(now_ - DAY);
            pdfsign::Credential c = load_credential(pki);
            // Only the certificate is replaced. The rest of the credential is the one loaded from
            // the PKI.
            c.certificate = read_certificate(issue_certificate(pki, d, request));
            pdfsign::PdfDocument doc(base);
            doc.add_signature_field("Sig1", 0, 50, 50, 200, 60);
            pdfsign::SignatureMetadata m;
            m.field_name = "Sig1";
            pdfsign::CmsOptions cms;
            cms.tsa_url = tsa;
            doc.sign(m, c, cms, {"Signed by %(signer)s", {}}, d / (name + ".pdf"));
            pdfs_[name] = d / (name + ".pdf");
        };
        // The three leaves differ only in qc_extension(true), qc_extension(false) or none. The
        // table in QualifiedWhileGrantedNotAfterWithdrawal expects the badges QualifiedSignature,
        // AdvancedSignatureQualifiedCertificate and None for them.
        sign_pdf("qes", qc_extension(true), std::nullopt);
        sign_pdf("adesqc", qc_extension(false), std::nullopt);
        sign_pdf("plain", "", std::nullopt);
        FixedClockTsa tsa(std::time(nullptr)); // not before the authority's certificate
        sign_pdf("qes_ts", qc_extension(true), tsa.url());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // Sources keep the order of names, so reports come back in that order and the tests index them
    // by position. An unknown name throws from lists_.at. at == 0 means now_.
    static tl::TrustedListSet load(const std::vector<std::string>& names, std::time_t at = 0) {
        std::vector<tl::ListSource> sources;
        for (const auto& n : names)
            sources.push_back({n, lists_.at(n)});
        return tl::load_trusted_lists(sources, tl::LotlAnchor({fingerprint_}), at ? at : now_);
    }

    // System trust is off and the run is offline, so trust can only come from the lists. The lists
    // are always loaded at now_, while the signature is judged at `at`. This lets a test move past
    // the CA's withdrawal while the lists stay within their 30 days of validity.
    static v::VerifyOptions options(std::time_t at, const std::vector<std::string>& names = {"lotl", "cz", "sk"}) {
        v::VerifyOptions o;
        o.system_trust = false;
        o.offline = true;
        o.now = at;
        o.trusted_lists = std::make_shared<const tl::TrustedServices>(load(names));
        return o;
    }

    // Static members shared by all tests of the suite. They are set once in SetUpTestSuite.
    static inline TempDir* dir_ = nullptr;
    static inline std::time_t now_ = 0;
    static inline std::string fingerprint_;
    static inline std::map<std::string, Signer> signers_;
    static inline std::map<std::string, std::string> lists_;
    static inline std::map<std::string, fs::path> pdfs_;
};

TEST_F(TrustedLists, GoodListsAreReadWithServicesHistoryAndQualifiers) {
    const tl::TrustedListSet set = load({"cz", "lotl", "sk"}); // a national list before the list of the lists waits for it
    ASSERT_EQ(set.reports.size(), 3u);
    for (const auto& r : set.reports)
        EXPECT_TRUE(r.used) << r.name << ": " << r.problem;
    // Reports follow source order, so index 1 is the list of the lists given second.
    EXPECT_EQ(set.reports[1].kind, tl::ListKind::ListOfLists);
    EXPECT_EQ(set.reports[0].territory, "CZ");
    EXPECT_EQ(set.reports[0].sequence, 42);
    // Two services come from CZ and one from SK. The list of the lists adds none.
    ASSERT_EQ(set.services.size(), 3u);
    // Returns a copy of the first service with that name. If there is none, it records a failure
    // and returns an empty Service, so the checks that follow fail instead of crashing.
    auto named = [&](const std::string& name) {
        for (const auto& s : set.services)
            if (s.name == name)
                return s;
        ADD_FAILURE() << "no service " << name;
        return tl::Service{};
    };
    const tl::Service ca = named("Test Qualified CA");
    EXPECT_EQ(ca.name, "Test Qualified CA");
    EXPECT_EQ(ca.provider, "Test Provider");
    EXPECT_EQ(ca.territory, "CZ");
    ASSERT_EQ(ca.history.size(), 2u);
    // Statuses are kept as full URIs: TL_STATUS plus the last segment.
    EXPECT_EQ(ca.history[0].status, std::string(TL_STATUS) + "withdrawn");
    EXPECT_EQ(ca.history[0].from, now_ + 10 * DAY);
    EXPECT_EQ(ca.history[1].status, tl::STATUS_GRANTED);
    // The spec's qualification extension is read back on the newest history entry.
    ASSERT_EQ(ca.history[0].qualifications.size(), 1u);
    EXPECT_EQ(ca.history[0].qualifications[0].qualifiers, std::vector<std::string>{"QCForESig"});
    EXPECT_EQ(ca.history[0].qualifications[0].criteria.assertion, "atLeastOne");
    EXPECT_EQ(named("Test Qualified TSA").type, tl::SERVICE_TYPE_QTST);
    EXPECT_EQ(named("Slovak Qualified CA").territory, "SK");

    // By Id rather than URI "" is as good.
    EXPECT_NO_THROW(tl::read_trusted_list(lists_["cz_by_id"], {{}, {signers_["cz"].der}}, now_));
}

TEST_F(TrustedLists, BadListsAreRefusedWithTheirReason) {
    using R = tl::Refusal;
    // list given with the list of the lists -> refusal and a word of its message.
    const std::vector<std::tuple<std::string, R, std::string>> table = {
        {"cz_by_rogue", R::SignerNotTrusted, "verifies with none"},
        {"cz_tampered", R::SignatureInvalid, "changed after it was signed"},
        {"cz_expired", R::Expired, "expired on"},
        {"cz_partial_reference", R::SignatureShape, "#scheme"},
        {"cz_wrapped", R::SignatureShape, "does not cover the whole list"},
        {"sk_unsigned", R::Unsigned, "not signed"},
        {"doctype_bomb", R::Doctype, "DOCTYPE"},
        {"external_entity", R::Doctype, "DOCTYPE"},
        {"deep", R::TooDeep, "deeply"},
        {"malformed", R::Malformed, "well-formed"},
    };
    // Each hostile list is loaded after a good list of the lists. The list of the lists must still
    // be used, while the hostile one is refused with the listed reason and message fragment, and
    // contributes no service.
    for (const auto& [name, refusal, words] : table) {
        SCOPED_TRACE(name);
        const tl::TrustedListSet set = load({"lotl", name});
        ASSERT_EQ(set.reports.size(), 2u);
        EXPECT_TRUE(set.reports[0].used) << set.reports[0].problem;
        EXPECT_FALSE(set.reports[1].used);
        EXPECT_EQ(set.reports[1].refusal, refusal) << set.reports[1].problem;
        EXPECT_NE(set.reports[1].problem.find(words), std::string::npos) << set.reports[1].problem;
        EXPECT_TRUE(set.services.empty());
    }
    // The list of the lists itself: signed by a key nobody pinned.
    const tl::TrustedListSet unpinned = load({"lotl_unpinned", "cz"});
    // The list of the lists signed by the rogue key is refused. The CZ list is then refused as
    // NoListOfLists, because no accepted list of the lists vouches for it.
    EXPECT_EQ(unpinned.reports[0].refusal, R::SignerNotTrusted) << unpinned.reports[0].problem;
    EXPECT_EQ(unpinned.reports[1].refusal, R::NoListOfLists) << unpinned.reports[1].problem;
    // Too large: refused before parsing.
    try {
        // MAX_LIST_BYTES + 1 spaces with an empty anchor. The test expects TooLarge to be thrown
        // before any parsing. The ADD_FAILURE after the call runs only if nothing was thrown.
        tl::read_trusted_list(std::string(tl::MAX_LIST_BYTES + 1, ' '), {}, now_);
        ADD_FAILURE() << "a list over the size limit was read";
    } catch (const tl::ListRefused& e) {
        EXPECT_EQ(e.refusal(), R::TooLarge) << e.what();
    }
}

TEST_F(TrustedLists, QualifiedWhileGrantedNotAfterWithdrawal) {
    struct Case {
        std::string pdf;
        std::time_t at;
        v::Verdict verdict;
        tl::Badge badge;
    };
    // The CA is withdrawn from now_+10 days, so at now_+20 days the same qualified signature loses
    // its trust path and its badge. The lists themselves are still valid then.
    const std::vector<Case> table = {
        {"qes", now_, v::Verdict::Valid, tl::Badge::QualifiedSignature},
        {"adesqc", now_, v::Verdict::Valid, tl::Badge::AdvancedSignatureQualifiedCertificate},
        {"plain", now_, v::Verdict::Valid, tl::Badge::None},
        {"qes", now_ + 20 * DAY, v::Verdict::Untrusted, tl::Badge::None},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.pdf + (c.at == now_ ? " now" : " after withdrawal"));
        const v::DocumentResult d = v::verify_document(pdfs_[c.pdf], options(c.at));
        ASSERT_TRUE(d.readable) << d.error;
        ASSERT_EQ(d.signatures.size(), 1u);
        const v::SignatureResult& s = d.signatures[0];
        EXPECT_EQ(s.verdict, c.verdict) << s.detail;
        EXPECT_EQ(s.badge, c.badge);
        if (c.verdict == v::Verdict::Valid) {
            EXPECT_EQ(s.anchor_source, "EU trusted list");
            EXPECT_EQ(s.trusted_list, "CZ, Test Qualified CA");
        } else {
            EXPECT_NE(s.trusted_list_problem.find("withdrawn"), std::string::npos) << s.trusted_list_problem;
        }
        // All three list reports are attached to the document result whatever the verdict.
        EXPECT_EQ(d.trusted_lists.size(), 3u);
    }
    // Without the lists the same signature is untrusted.
    v::VerifyOptions none = options(now_);
    // With system trust off, removing the lists leaves no anchor at all.
    none.trusted_lists = nullptr;
    EXPECT_EQ(v::verify_document(pdfs_["qes"], none).signatures.at(0).verdict, v::Verdict::Untrusted);

    // A time stamp from the granted QTST is a qualified time stamp.
    const v::DocumentResult ts = v::verify_document(pdfs_["qes_ts"], options(now_));
    ASSERT_EQ(ts.signatures.size(), 1u);
    // The qes_ts PDF was time-stamped by the authority listed as a granted QTST service in the CZ
    // list.
    EXPECT_TRUE(ts.signatures[0].timestamp.qualified) << ts.signatures[0].timestamp.problem;
    EXPECT_EQ(ts.signatures[0].timestamp.trusted_list, "CZ, Test Qualified TSA");
    EXPECT_EQ(ts.signatures[0].verdict, v::Verdict::Valid) << ts.signatures[0].detail;

    // The report in both languages.
    const v::DocumentResult qes = v::verify_document(pdfs_["qes"], options(now_, {"lotl", "cz", "cz_tampered"}));
    const std::string en = quillora::verification_text(qes, "en");
    EXPECT_NE(en.find("Qualified electronic signature"), std::string::npos) << en;
    EXPECT_NE(en.find("EU trusted list (CZ, Test Qualified CA)"), std::string::npos) << en;
    EXPECT_NE(en.find("NOT USED"), std::string::npos) << en;
    const std::string cs = quillora::verification_text(qes, "cs");
    EXPECT_NE(cs.find("Kvalifikovaný elektronický podpis"), std::string::npos) << cs;
    const nlohmann::json j = quillora::verification_json(qes, "en");
    EXPECT_EQ(j["signatures"][0]["qualification"], "qualified_electronic_signature");
    EXPECT_EQ(j["trusted_lists"][2]["refusal"], "signature_invalid");
}

TEST_F(TrustedLists, CompactFormRoundTripsAndRefusesDamage) {
    const tl::TrustedListSet set = load({"lotl", "cz", "sk", "cz_tampered"});
    // Serialising, deserialising and serialising again must give the same bytes. The refused
    // report at index 3 survives the round trip as well.
    const std::string bytes = tl::serialise(set);
    const tl::TrustedListSet back = tl::deserialise(bytes);
    EXPECT_EQ(tl::serialise(back), bytes);
    ASSERT_EQ(back.services.size(), set.services.size());
    EXPECT_EQ(back.reports.at(3).refusal, tl::Refusal::SignatureInvalid);
    EXPECT_EQ(back.services.at(0).history.size(), set.services.at(0).history.size());

    // The cached form judges as the lists themselves do.
    v::VerifyOptions o = options(now_);
    // The deserialised set replaces the freshly loaded lists in the options.
    o.trusted_lists = std::make_shared<const tl::TrustedServices>(back);
    EXPECT_EQ(v::verify_document(pdfs_["qes"], o).signatures.at(0).badge, tl::Badge::QualifiedSignature);

    // Truncations at 0, 5, half and one byte short must each throw pdfsign::Error, never return a
    // partial set.
    for (std::size_t cut : {std::size_t(0), std::size_t(5), bytes.size() / 2, bytes.size() - 1})
        EXPECT_THROW(tl::deserialise(bytes.substr(0, cut)), pdfsign::Error) << cut;
    // Raises two bytes shortly after the header; as the variable's name says, a count made huge
    // this way must be refused with an Error.
    std::string huge_count = bytes;
    huge_count[std::string_view("QUILLORA-TL\n").size() + 4] = '\xff';
    huge_count[std::string_view("QUILLORA-TL\n").size() + 7] = '\x7f';
    EXPECT_THROW(tl::deserialise(huge_count), pdfsign::Error);
    // A single trailing byte after a complete form is refused as well.
    EXPECT_THROW(tl::deserialise(bytes + "x"), pdfsign::Error);
}

TEST(TrustedListBadges, CertificateStatementsAndQualifiers) {
    using B = tl::Badge;
    tl::CertificateFacts qc;
    qc.qc_compliance = true;
    qc.type_esign = true;
    qc.key_usage = 0x40; // nonRepudiation
    tl::CertificateFacts qc_sscd = qc;
    qc_sscd.qc_sscd = true;
    tl::CertificateFacts bare;
    bare.key_usage = 0x40;
    tl::CertificateFacts seal = qc_sscd;
    seal.type_esign = false;
    seal.type_eseal = true;
    // A granted CA/QC period with one qualification holding the given qualifiers and criteria.
    // With default criteria, the table's rows expect the qualifiers to apply.
    auto period = [](std::vector<std::string> qualifiers, tl::Criteria criteria = {}) {
        tl::ServicePeriod p;
        p.type = tl::SERVICE_TYPE_CA_QC;
        p.status = tl::STATUS_GRANTED;
        p.qualifications.push_back({std::move(qualifiers), std::move(criteria)});
        return p;
    };
    // The facts set only the nonRepudiation bit (0x40), so this criterion is not met and the
    // period's qualifier is ignored.
    tl::Criteria digital_signature_only;
    digital_signature_only.key_usage = {{{"digitalSignature", true}}};
    tl::Criteria unknown;
    // The rows below expect unsupported criteria never to add a qualification, while NotQualified
    // still removes one.
    unknown.unsupported = true;
    const std::vector<std::tuple<std::string, tl::CertificateFacts, tl::ServicePeriod, B>> table = {
        {"QC with QSCD by certificate", qc_sscd, period({}), B::QualifiedSignature},
        {"QC without QSCD", qc, period({}), B::AdvancedSignatureQualifiedCertificate},
        {"QSCD by the list", qc, period({"QCWithQSCD"}), B::QualifiedSignature},
        {"QSCD taken away by the list", qc_sscd, period({"QCNoQSCD"}), B::AdvancedSignatureQualifiedCertificate},
        {"NotQualified wins", qc_sscd, period({"NotQualified"}), B::None},
        {"not a QC at all", bare, period({}), B::None},
        {"QC by the list's QCStatement", bare, period({"QCStatement", "QCWithQSCD"}), B::QualifiedSignature},
        {"a seal", seal, period({}), B::QualifiedSeal},
        {"legal person makes a seal", qc_sscd, period({"QCForLegalPerson"}), B::QualifiedSeal},
        {"criteria not met: qualifier not applied", qc, period({"QCWithQSCD"}, digital_signature_only),
         B::AdvancedSignatureQualifiedCertificate},
        {"unknown criteria never grant", qc, period({"QCWithQSCD"}, unknown), B::AdvancedSignatureQualifiedCertificate},
        {"unknown criteria still take away", qc_sscd, period({"NotQualified"}, unknown), B::None},
    };
    for (const auto& [name, facts, p, badge] : table)
        EXPECT_EQ(tl::judge_badge(facts, p), badge) << name;

    // Statuses before eIDAS grant only before it applied.
    tl::ServicePeriod accredited = period({});
    // A status URI other than granted. The two checks expect it to count only at the earlier of
    // the two times.
    accredited.status = std::string(TL_STATUS) + "accredited";
    EXPECT_TRUE(tl::grants(accredited, tl::SERVICE_TYPE_CA_QC, 1400000000));
    EXPECT_FALSE(tl::grants(accredited, tl::SERVICE_TYPE_CA_QC, 1500000000));
    // A granted CA/QC period does not grant when it is asked for as a QTST service.
    EXPECT_FALSE(tl::grants(period({}), tl::SERVICE_TYPE_QTST, 1500000000));
}

TEST_F(TrustedLists, CommandLineTakesTrustedLists) {
    const fs::path d = dir_->path();
    const std::string bin = QUILLORA_SIGN_BIN;
    // Points HOME and XDG_CONFIG_HOME into the temporary directory, so no user configuration
    // affects the run. Every run verifies the qes PDF offline, as JSON, with the suite's pin file,
    // and the arguments are appended.
    auto run = [&](const std::string& args) {
        return run_command("env HOME=" + shell_quote((d / "home").string()) + " XDG_CONFIG_HOME=" +
                           shell_quote((d / "home" / ".config").string()) + " " + shell_quote(bin) + " --verify " +
                           shell_quote(pdfs_["qes"].string()) + " --offline --json --lotl-signers " +
                           shell_quote((d / "lotl-signers.txt").string()) + " " + args);
    };
    auto list = [&](const std::string& name) { return "--trusted-list " + shell_quote((d / (name + ".list.xml")).string()); };

    // Exit code 0 with a qualified electronic signature anchored by the EU trusted list.
    const CommandResult good = run(list("lotl") + " " + list("cz"));
    EXPECT_EQ(good.exit_code, 0) << good.out << good.err;
    const nlohmann::json j = nlohmann::json::parse(good.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << good.out;
    EXPECT_EQ(j["documents"][0]["signatures"][0]["qualification"], "qualified_electronic_signature");
    EXPECT_EQ(j["documents"][0]["signatures"][0]["anchor_source"], "EU trusted list");

    // A refused list is reported, not fatal; the verdict follows the signatures.
    const CommandResult refused = run(list("lotl") + " " + list("cz_tampered"));
    EXPECT_EQ(refused.exit_code, 3) << refused.out << refused.err;
    const nlohmann::json r = nlohmann::json::parse(refused.out, nullptr, false);
    ASSERT_FALSE(r.is_discarded()) << refused.out;
    EXPECT_EQ(r["documents"][0]["trusted_lists"][1]["refusal"], "signature_invalid");
    EXPECT_EQ(r["documents"][0]["signatures"][0]["verdict"], "UNTRUSTED");

    // A --trusted-list path that does not exist ends with exit code 2, unlike a list that was read
    // and then refused.
    const CommandResult missing = run("--trusted-list " + shell_quote((d / "nothing.xml").string()));
    EXPECT_EQ(missing.exit_code, 2) << missing.out << missing.err;
}

} // namespace
