// Cost of the EU trusted lists at their real size: a list of the lists and
// national lists of about 30 MB of XML in all, generated and signed here
// (xmlsec1), then loaded and verified, indexed, cached and read back; and,
// given a signed PDF, its verification without and with the lists loaded.
//
// Usage: trusted_lists_bench [SIGNED.pdf [ISSUER.pem]] [--lists N] [--services N] [--runs N]
//   ISSUER.pem, when given, is listed as a granted CA/QC service, so that the
//   signature is judged through the lists rather than merely looked up.
#include "pdfsign/crypto/ossl.h"
#include "pdfsign/trusted_lists/compact_form.h"
#include "pdfsign/trusted_lists/qualification.h"
#include "pdfsign/trusted_lists/trusted_list.h"
#include "pdfsign/verify/verifier.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace tl = pdfsign::trusted_lists;

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time since `start` in fractional milliseconds on the steady clock.
double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Sorts a copy of the samples and returns the upper middle one, e.g. three load times {40, 10, 20}
// give 20. Each call here receives at least one sample.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string, because
// the stream iterator starts at its end.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream writes, flushes and closes at the end of the statement, so the file is
// complete before xmlsec1 reads it.
void write_all(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Formats `t` as a UTC timestamp, year-month-day, then T, then hour:minute:second, then Z, as the
// list's date-time elements expect.
std::string xml_time(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// EVP_EncodeBlock writes 4 characters for each 3-byte group, padded with '=', plus a closing NUL,
// and inserts no line breaks. For 100 bytes that is 34 groups, 136 characters and 1 NUL. The
// resize to the returned count drops the NUL.
std::string base64(const std::string& der) {
    std::string out(4 * ((der.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// With a null output pointer, i2d_X509 allocates the buffer itself. The bytes are copied into a
// string and the buffer is then released with OPENSSL_free.
std::string der_of(X509* cert) {
    unsigned char* out = nullptr;
    const int n = i2d_X509(cert, &out);
    std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
    OPENSSL_free(out);
    return der;
}

// A CA certificate of its own subject, signed by `key`: cheap enough for
// thousands.
std::string make_certificate(EVP_PKEY* key, const std::string& cn, long serial) {
    // Issuer is set equal to subject, so the certificate is self-issued. It is valid from one year
    // ago until five years ahead. Every generated certificate shares the one key passed in, and
    // only the CN and serial differ.
    pdfsign::X509Ptr x(X509_new());
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600L * 24 * 365);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600L * 24 * 365 * 5);
    X509_set_pubkey(x.get(), key);
    X509_NAME* name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("CZ"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Bench Provider"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_set_issuer_name(x.get(), name);
    X509_sign(x.get(), key, EVP_sha256());
    return der_of(x.get());
}

// Opening of every list document. It declares the tsl, ds, tslx and ecc prefixes used by the
// scheme, service and signature fragments. The root element it opens is closed by SIGNATURE.
const char* const HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tsl:TrustServiceStatusList "
                         "xmlns:tsl=\"http://uri.etsi.org/02231/v2#\" xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" "
                         "xmlns:tslx=\"http://uri.etsi.org/02231/v2/additionaltypes#\" "
                         "xmlns:ecc=\"http://uri.etsi.org/TrstSvc/SvcInfoExt/eSigDir-1999-93-EC-TrustedList/#\">\n";
// An enveloped signature template whose DigestValue, SignatureValue and X509Data are empty for
// xmlsec1 to fill in when signing. It also closes the root element, so it must be the last
// fragment appended.
const char* const SIGNATURE =
    "<ds:Signature><ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
    "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/><ds:Reference URI=\"\">"
    "<ds:Transforms><ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
    "<ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/></ds:Transforms>"
    "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/></ds:Reference>"
    "</ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data/></ds:KeyInfo></ds:Signature>"
    "</tsl:TrustServiceStatusList>\n";

// `lotl` selects the list-of-the-lists type over the generic national type. `pointers` is placed
// after the territory and is empty for national lists. The issue time is 60 seconds after `now`
// and the next update 90 days after it.
std::string scheme(bool lotl, const std::string& territory, std::time_t now, const std::string& pointers) {
    return std::string("<tsl:SchemeInformation><tsl:TSLVersionIdentifier>5</tsl:TSLVersionIdentifier>"
                       "<tsl:TSLSequenceNumber>300</tsl:TSLSequenceNumber><tsl:TSLType>"
                       "http://uri.etsi.org/TrstSvc/TrustedList/TSLType/") +
           (lotl ? "EUlistofthelists" : "EUgeneric") +
           "</tsl:TSLType><tsl:SchemeOperatorName><tsl:Name xml:lang=\"en\">Bench " + territory +
           "</tsl:Name></tsl:SchemeOperatorName><tsl:SchemeTerritory>" + territory + "</tsl:SchemeTerritory>" + pointers +
           "<tsl:ListIssueDateTime>" + xml_time(now + 60) + "</tsl:ListIssueDateTime><tsl:NextUpdate><tsl:dateTime>" +
           xml_time(now + 90 * 86400) + "</tsl:dateTime></tsl:NextUpdate></tsl:SchemeInformation>\n";
}

std::string service(const std::string& type, const std::string& name, const std::string& cert_b64, std::time_t now) {
    // Builds the part shared by the current entry and the history entry: type, English and Czech
    // names, the certificate as the digital identity, and a status with its start time.
    auto state = [&](const char* status, std::time_t from) {
        return "<tsl:ServiceTypeIdentifier>" + type + "</tsl:ServiceTypeIdentifier><tsl:ServiceName><tsl:Name xml:lang=\"en\">" +
               name + "</tsl:Name><tsl:Name xml:lang=\"cs\">" + name + " (cs)</tsl:Name></tsl:ServiceName>"
               "<tsl:ServiceDigitalIdentity><tsl:DigitalId><tsl:X509Certificate>" + cert_b64 +
               "</tsl:X509Certificate></tsl:DigitalId></tsl:ServiceDigitalIdentity><tsl:ServiceStatus>"
               "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/" + status + "</tsl:ServiceStatus><tsl:StatusStartingTime>" +
               xml_time(from) + "</tsl:StatusStartingTime>";
    };
    // The current state is granted from 400 days ago and carries a critical QCWithQSCD
    // qualification for certificates with the nonRepudiation key usage bit. The single history
    // entry is accredited from 4000 days ago.
    return "<tsl:TSPService><tsl:ServiceInformation>" + state("granted", now - 400 * 86400) +
           "<tsl:ServiceInformationExtensions><tsl:Extension Critical=\"true\"><ecc:Qualifications><ecc:QualificationElement>"
           "<ecc:Qualifiers><ecc:Qualifier uri=\"http://uri.etsi.org/TrstSvc/TrustedList/SvcInfoExt/QCWithQSCD\"/></ecc:Qualifiers>"
           "<ecc:CriteriaList assert=\"atLeastOne\"><ecc:KeyUsage><ecc:KeyUsageBit name=\"nonRepudiation\">true</ecc:KeyUsageBit>"
           "</ecc:KeyUsage></ecc:CriteriaList></ecc:QualificationElement></ecc:Qualifications></tsl:Extension>"
           "</tsl:ServiceInformationExtensions></tsl:ServiceInformation><tsl:ServiceHistory><tsl:ServiceHistoryInstance>" +
           state("accredited", now - 4000 * 86400) + "</tsl:ServiceHistoryInstance></tsl:ServiceHistory></tsl:TSPService>\n";
}

// The template is written as NAME.tmpl and xmlsec1 writes the signed NAME.xml beside it, using the
// key and certificate made with openssl in `main`. Paths are single-quoted for the shell. A
// nonzero exit status throws, which ends the whole benchmark.
void sign_list(const fs::path& dir, const std::string& name, const std::string& xml) {
    write_all(dir / (name + ".tmpl"), xml);
    const std::string cmd = "xmlsec1 --sign --privkey-pem '" + (dir / "signer.key").string() + "," +
                            (dir / "signer.pem").string() + "' --output '" + (dir / (name + ".xml")).string() + "' '" +
                            (dir / (name + ".tmpl")).string() + "'";
    if (std::system(cmd.c_str()) != 0)
        throw std::runtime_error("xmlsec1 --sign failed for " + name);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    int lists = 30, services = 400, runs = 7;
    // A flag takes the next argument as its value only when one follows. Otherwise it, like any
    // other word, is taken as a positional argument. Values below 1 become 1.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--lists" || a == "--services" || a == "--runs") && i + 1 < argc) {
            (a == "--lists" ? lists : a == "--services" ? services : runs) = std::max(1, std::atoi(argv[++i]));
        } else {
            positional.push_back(a);
        }
    }
    try {
        // The working directory name includes the process id, so concurrent runs do not share
        // files.
        const fs::path dir = fs::temp_directory_path() / ("quillora-tl-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const std::time_t now = std::time(nullptr);
        // Creates the RSA key and self-signed certificate that sign every generated list. The
        // tool's stderr is discarded, so only its exit status reports a failure.
        if (std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=bench-signer -keyout '" +
                         (dir / "signer.key").string() + "' -out '" + (dir / "signer.pem").string() + "' 2>/dev/null")
                            .c_str()) != 0)
            throw std::runtime_error("openssl req failed");
        // The signer certificate is read back so that its DER can be placed in the pointers and
        // hashed into the trust anchor.
        pdfsign::X509Ptr signer = [&] {
            std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file((dir / "signer.pem").c_str(), "r"), BIO_free);
            return pdfsign::X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        }();
        const std::string signer_der = der_of(signer.get());
        std::string issuer_b64;
        // The second positional argument is ISSUER.pem. A file that cannot be opened leaves `bio`
        // null and ends in the same error as an unreadable certificate.
        if (positional.size() > 1) {
            std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(positional[1].c_str(), "r"), BIO_free);
            pdfsign::X509Ptr issuer(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
            if (!issuer)
                throw std::runtime_error("cannot read " + positional[1]);
            issuer_b64 = base64(der_of(issuer.get()));
        }

        // Generate.
        auto start = Clock::now();
        // One P-256 key signs every generated service certificate, so no key is generated per
        // service.
        pdfsign::EvpPkeyPtr key(EVP_EC_gen("P-256"));
        std::string pointers = "<tsl:PointersToOtherTSL>";
        std::vector<std::string> names;
        std::size_t total = 0;
        long serial = 1;
        for (int l = 0; l < lists; ++l) {
            // Two letters from the list index, e.g. l = 0 gives "AA" and l = 27 gives "BB" (27 /
            // 26 = 1 and 27 % 26 = 1).
            const std::string territory = std::string(1, char('A' + l / 26)) + char('A' + l % 26);
            // Each pointer names the same signer certificate that signs the list of the lists, so
            // one anchor covers every national list.
            pointers += "<tsl:OtherTSLPointer><tsl:ServiceDigitalIdentities><tsl:ServiceDigitalIdentity><tsl:DigitalId>"
                        "<tsl:X509Certificate>" + base64(signer_der) + "</tsl:X509Certificate></tsl:DigitalId>"
                        "</tsl:ServiceDigitalIdentity></tsl:ServiceDigitalIdentities><tsl:TSLLocation>https://tl.example.invalid/" +
                        territory + ".xml</tsl:TSLLocation><tsl:AdditionalInformation><tsl:OtherInformation><tsl:SchemeTerritory>" +
                        territory + "</tsl:SchemeTerritory></tsl:OtherInformation><tsl:OtherInformation><tslx:MimeType>"
                        "application/vnd.etsi.tsl+xml</tslx:MimeType></tsl:OtherInformation></tsl:AdditionalInformation>"
                        "</tsl:OtherTSLPointer>";
            std::string xml = HEAD + scheme(false, territory, now, "") +
                              "<tsl:TrustServiceProviderList><tsl:TrustServiceProvider><tsl:TSPInformation><tsl:TSPName>"
                              "<tsl:Name xml:lang=\"en\">Bench Provider " + territory +
                              "</tsl:Name></tsl:TSPName></tsl:TSPInformation><tsl:TSPServices>\n";
            for (int s = 0; s < services; ++s) {
                // Every fifth service (s = 4, 9, 14, ...) is typed as time stamping and the rest
                // as CA/QC. With 400 services that makes 80 and 320.
                const bool qtst = s % 5 == 4;
                const std::string cn = territory + " service " + std::to_string(s);
                // A given issuer replaces only the first service of the first list. In that case
                // no serial is consumed for it.
                const std::string b64 = l == 0 && s == 0 && !issuer_b64.empty() ? issuer_b64
                                                                                : base64(make_certificate(key.get(), cn, serial++));
                xml += service(qtst ? tl::SERVICE_TYPE_QTST : tl::SERVICE_TYPE_CA_QC, cn, b64, now);
            }
            xml += "</tsl:TSPServices></tsl:TrustServiceProvider></tsl:TrustServiceProviderList>\n";
            xml += SIGNATURE;
            sign_list(dir, territory, xml);
            names.push_back(territory);
        }
        pointers += "</tsl:PointersToOtherTSL>";
        // The list of the lists is signed last because `pointers` is complete only after the loop.
        sign_list(dir, "lotl", HEAD + scheme(true, "EU", now, pointers) + SIGNATURE);
        // The list of the lists comes first under the name "lotl", followed by the national lists
        // in generation order.
        std::vector<tl::ListSource> sources;
        sources.push_back({"lotl", read_all(dir / "lotl.xml")});
        for (const auto& n : names)
            sources.push_back({n, read_all(dir / (n + ".xml"))});
        for (const auto& s : sources)
            total += s.bytes.size();
        std::printf("generated %d lists, %d services each, %.1f MB of XML in %.0f ms\n", lists, services,
                    double(total) / (1 << 20), ms_since(start));

        // Load and verify.
        std::vector<double> load_ms;
        tl::TrustedListSet set;
        // Loading is repeated max(1, runs / 2) times, e.g. 3 times for the default 7. `set` keeps
        // the result of the last load.
        for (int r = 0; r < std::max(1, runs / 2); ++r) {
            start = Clock::now();
            // The anchor is the SHA-256 hex digest of the signer's DER. The generation time `now`
            // is passed as the time at which the lists are judged.
            set = tl::load_trusted_lists(sources, tl::LotlAnchor({tl::sha256_hex(signer_der)}), now);
            load_ms.push_back(ms_since(start));
        }
        std::size_t used = 0;
        for (const auto& rep : set.reports)
            used += rep.used ? 1 : 0;
        std::printf("load and verify: %.0f ms (median of %zu); %zu of %zu lists used, %zu services\n", median(load_ms),
                    load_ms.size(), used, set.reports.size(), set.services.size());
        for (const auto& rep : set.reports)
            if (!rep.used)
                std::printf("  refused %s: %s\n", rep.name.c_str(), rep.problem.c_str());

        start = Clock::now();
        // Round-trips the loaded set through the compact form. Everything after this uses `back`,
        // the copy read from that form.
        const std::string compact = tl::serialise(set);
        const double ser_ms = ms_since(start);
        start = Clock::now();
        const tl::TrustedListSet back = tl::deserialise(compact);
        const double de_ms = ms_since(start);
        std::printf("compact form: %.1f MB, written in %.1f ms, read in %.1f ms\n", double(compact.size()) / (1 << 20),
                    ser_ms, de_ms);

        // The first `candidates_for` call is timed and its result discarded. Per the printed
        // label, the identity index is built once per process.
        auto services_ptr = std::make_shared<const tl::TrustedServices>(back);
        start = Clock::now();
        services_ptr->candidates_for(signer.get());
        std::printf("index of the identities (once per process): %.1f ms\n", ms_since(start));

        if (!positional.empty()) {
            // System trust and network access are off in both option sets, so the two
            // verifications differ only in whether the trusted lists are supplied.
            pdfsign::verify::VerifyOptions without;
            without.system_trust = false;
            without.offline = true;
            pdfsign::verify::VerifyOptions with = without;
            with.trusted_lists = services_ptr;
            std::vector<double> a, b;
            pdfsign::verify::DocumentResult last;
            // The two variants alternate within each round, so neither one runs all its repeats
            // before the other.
            for (int r = 0; r < runs; ++r) {
                start = Clock::now();
                pdfsign::verify::verify_document(positional[0], without);
                a.push_back(ms_since(start));
                start = Clock::now();
                // Only the last result with the lists is kept, for the per-signature lines printed
                // below.
                last = pdfsign::verify::verify_document(positional[0], with);
                b.push_back(ms_since(start));
            }
            std::printf("verify %s: %.2f ms without the lists, %.2f ms with them (median of %d)\n", positional[0].c_str(),
                        median(a), median(b), runs);
            for (const auto& s : last.signatures)
                std::printf("  %s: %s, anchor %s %s, badge %s\n", s.field_name.c_str(), pdfsign::verify::verdict_code(s.verdict),
                            s.anchor_source.c_str(), s.trusted_list.c_str(), tl::badge_code(s.badge));
        }
        // The generated keys, templates and lists are deleted here, on the success path only.
        fs::remove_all(dir);
    } catch (const std::exception& e) {
        std::cerr << "trusted_lists_bench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
