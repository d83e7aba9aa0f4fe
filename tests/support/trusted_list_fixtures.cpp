/*
 * Builds EU trusted-list XML for tests and a PDF signed with a qualified-looking certificate.
 * list_template writes the XML of a ListSpec with an empty XML-DSig template, and sign_list fills
 * that template by running xmlsec1 on files in a folder. qc_extension yields an openssl extension
 * line that issue_certificate (from the TSA fixture) puts into a certificate, and
 * qualified_signed_pdf uses it to sign a one-page PDF with a key from the shared test PKI.
 */
#include "trusted_list_fixtures.h"

#include "tsa_fixture.h"
#include "pdfsign/pdf/pdf_document.h"
#include "pdf_fixtures.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

// gmtime_r gives UTC, so the result does not depend on the machine's time zone; for example, 0
// gives "1970-01-01T00:00:00Z".
std::string xml_time(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// read_certificate throws if the PEM cannot be read; i2d_X509 allocates the buffer itself because
// out starts as nullptr, and the buffer is freed after it is copied into the string.
std::string der_of(const fs::path& pem) {
    pdfsign::X509Ptr cert = read_certificate(pem);
    unsigned char* out = nullptr;
    const int n = i2d_X509(cert.get(), &out);
    std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
    OPENSSL_free(out);
    return der;
}

std::string base64(const std::string& der) {
    // EVP_EncodeBlock writes 4 characters per 3 input bytes (rounded up) plus a NUL; for 5 bytes
    // that is 4*((5+2)/3)+1 = 9. It returns 8, and the resize drops the NUL.
    std::string out(4 * ((der.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}




// Elements are appended in schema order. Optional parts appear only when their field is set: the
// root Id only for a non-empty root_id, SchemeInformationURI only for scheme_uris,
// PointersToOtherTSL only for pointers, and the provider list only for services. With lotl set,
// TSLType ends in "EUlistofthelists".
std::string list_template(const ListSpec& s) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<tsl:TrustServiceStatusList xmlns:tsl=\"http://uri.etsi.org/02231/v2#\" "
                    "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" "
                    "xmlns:tslx=\"http://uri.etsi.org/02231/v2/additionaltypes#\" "
                    "xmlns:ecc=\"http://uri.etsi.org/TrstSvc/SvcInfoExt/eSigDir-1999-93-EC-TrustedList/#\"" +
                    (s.root_id.empty() ? std::string() : " Id=\"" + s.root_id + "\"") +
                    " TSLTag=\"http://uri.etsi.org/19612/TSLTag\">\n<tsl:SchemeInformation Id=\"scheme\">"
                    "<tsl:TSLVersionIdentifier>5</tsl:TSLVersionIdentifier><tsl:TSLSequenceNumber>" + std::to_string(s.sequence) + "</tsl:TSLSequenceNumber>"
                    "<tsl:TSLType>http://uri.etsi.org/TrstSvc/TrustedList/TSLType/" +
                    (s.lotl ? "EUlistofthelists" : "EUgeneric") +
                    "</tsl:TSLType><tsl:SchemeOperatorName><tsl:Name xml:lang=\"en\">Test operator " + s.territory +
                    "</tsl:Name></tsl:SchemeOperatorName><tsl:SchemeTerritory>" + s.territory + "</tsl:SchemeTerritory>";
    if (!s.scheme_uris.empty()) {
        x += "<tsl:SchemeInformationURI>";
        for (const std::string& uri : s.scheme_uris)
            x += "<tsl:URI xml:lang=\"en\">" + uri + "</tsl:URI>";
        x += "</tsl:SchemeInformationURI>";
    }
    if (!s.pointers.empty()) {
        x += "<tsl:PointersToOtherTSL>";
        for (const auto& [territory, der] : s.pointers)
            x += "<tsl:OtherTSLPointer><tsl:ServiceDigitalIdentities><tsl:ServiceDigitalIdentity><tsl:DigitalId>"
                 "<tsl:X509Certificate>" + base64(der) + "</tsl:X509Certificate></tsl:DigitalId></tsl:ServiceDigitalIdentity>"
                 "</tsl:ServiceDigitalIdentities><tsl:TSLLocation>" + s.pointer_base + territory +
                 ".xml</tsl:TSLLocation><tsl:AdditionalInformation><tsl:OtherInformation><tsl:SchemeTerritory>" +
                 territory + "</tsl:SchemeTerritory></tsl:OtherInformation><tsl:OtherInformation>"
                 "<tslx:MimeType>application/vnd.etsi.tsl+xml</tslx:MimeType></tsl:OtherInformation>"
                 "</tsl:AdditionalInformation></tsl:OtherTSLPointer>";
        x += "</tsl:PointersToOtherTSL>";
    }
    x += "<tsl:ListIssueDateTime>" + xml_time(s.issued) + "</tsl:ListIssueDateTime><tsl:NextUpdate><tsl:dateTime>" +
         xml_time(s.next_update) + "</tsl:dateTime></tsl:NextUpdate></tsl:SchemeInformation>\n";
    if (!s.services.empty()) {
        x += "<tsl:TrustServiceProviderList><tsl:TrustServiceProvider><tsl:TSPInformation><tsl:TSPName>"
             "<tsl:Name xml:lang=\"cs\">Zkušební poskytovatel</tsl:Name><tsl:Name xml:lang=\"en\">Test Provider</tsl:Name>"
             "</tsl:TSPName></tsl:TSPInformation><tsl:TSPServices>\n";
        for (const auto& svc : s.services) {
            // Shared body of the current state and of each history instance; the status URI is
            // TL_STATUS followed by the status name from the pair.
            auto state = [&](const std::pair<std::string, std::time_t>& st) {
                return "<tsl:ServiceTypeIdentifier>" + svc.type + "</tsl:ServiceTypeIdentifier><tsl:ServiceName>"
                       "<tsl:Name xml:lang=\"en\">" + svc.name + "</tsl:Name></tsl:ServiceName><tsl:ServiceDigitalIdentity>"
                       "<tsl:DigitalId><tsl:X509Certificate>" + base64(svc.certificate) +
                       "</tsl:X509Certificate></tsl:DigitalId></tsl:ServiceDigitalIdentity><tsl:ServiceStatus>" + TL_STATUS +
                       st.first + "</tsl:ServiceStatus><tsl:StatusStartingTime>" + xml_time(st.second) +
                       "</tsl:StatusStartingTime>";
            };
            // The first status is the current one, and the extensions go only into this current
            // ServiceInformation, never into history instances.
            x += "<tsl:TSPService><tsl:ServiceInformation>" + state(svc.statuses.front()) +
                 (svc.extensions.empty() ? std::string()
                                         : "<tsl:ServiceInformationExtensions>" + svc.extensions +
                                               "</tsl:ServiceInformationExtensions>") +
                 "</tsl:ServiceInformation>";
            // Statuses after the first become ServiceHistoryInstance elements in the order given.
            if (svc.statuses.size() > 1) {
                x += "<tsl:ServiceHistory>";
                for (std::size_t i = 1; i < svc.statuses.size(); ++i)
                    x += "<tsl:ServiceHistoryInstance>" + state(svc.statuses[i]) + "</tsl:ServiceHistoryInstance>";
                x += "</tsl:ServiceHistory>";
            }
            x += "</tsl:TSPService>\n";
        }
        x += "</tsl:TSPServices></tsl:TrustServiceProvider></tsl:TrustServiceProviderList>\n";
    }
    // DigestValue, SignatureValue and X509Data are left empty for xmlsec1 to fill. The
    // enveloped-signature transform keeps the Signature element out of its own digest, and an
    // empty Reference URI means the whole document.
    x += "<ds:Signature Id=\"signature\"><ds:SignedInfo>"
         "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
         "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
         "<ds:Reference URI=\"" + s.reference + "\"><ds:Transforms>"
         "<ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
         "<ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/></ds:Transforms>"
         "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/></ds:Reference>"
         "</ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data/></ds:KeyInfo></ds:Signature>"
         "</tsl:TrustServiceStatusList>\n";
    return x;
}


// Writes name.tmpl.xml, has xmlsec1 write the signed name.xml next to it in dir, and returns the
// signed file's bytes.
std::string sign_list(const fs::path& dir, const std::string& name, const ListSpec& list, const Signer& signer,
                      const std::string& id_node) {
    write_file(dir / (name + ".tmpl.xml"), list_template(list));
    // The key and certificate are passed as one "key,cert" argument, so the certificate lands in
    // the signature's X509Data. --id-attr lets a "#id" reference find an element of type id_node
    // by its Id attribute.
    const CommandResult r = run_command("xmlsec1 --sign --privkey-pem " + shell_quote(signer.key.string() + "," + signer.cert.string()) +
                                        (id_node.empty() ? std::string() : " --id-attr:Id " + id_node) + " --output " +
                                        shell_quote((dir / (name + ".xml")).string()) + " " +
                                        shell_quote((dir / (name + ".tmpl.xml")).string()));
    if (r.exit_code != 0)
        throw std::runtime_error("xmlsec1 --sign: " + r.out + r.err);
    return read_file(dir / (name + ".xml"));
}

std::string qc_extension(bool sscd) {
    // Three DER fragments are concatenated into one SEQUENCE body, with the QcSSCD fragment
    // inserted in the middle only when sscd is set.
    const std::string compliance = "30:08:06:06:04:00:8E:46:01:01";
    const std::string qscd = "30:08:06:06:04:00:8E:46:01:04";
    const std::string esign = "30:13:06:06:04:00:8E:46:01:06:30:09:06:07:04:00:8E:46:01:06:01";
    const std::string body = compliance + ":" + (sscd ? qscd + ":" : "") + esign;
    char len[8];
    // The length byte is the number of bytes in the body: 10 + 21 = 31 without QcSSCD and 10 + 10
    // + 21 = 41 with it, printed as two hex digits.
    std::snprintf(len, sizeof len, "%02X", sscd ? 41 : 31);
    return "1.3.6.1.5.5.7.1.3 = DER:30:" + std::string(len) + ":" + body + "\n";
}

std::filesystem::path qualified_signed_pdf(const TestPki& pki, const std::filesystem::path& dir, std::time_t now,
                                           const std::filesystem::path& out) {
    // The certificate has QcSSCD and is valid from one day (86400 s) before now, so it is already
    // valid at now. No request.key is set, so it is issued for the pki's own signing key.
    CertificateRequest request;
    request.common_name = "Qualified Signer";
    request.extensions += qc_extension(true);
    request.start_date = openssl_ca_date(now - 86400);
    pdfsign::Credential c = load_credential(pki);
    // Only the certificate is swapped. The loaded key still matches it, and the chain
    // (intermediate, root) is the one that issue_certificate signs with.
    c.certificate = read_certificate(issue_certificate(pki, dir, request));
    pdfsign::PdfDocument doc(write_pdf(dir / "base.pdf", make_pdf({})));
    doc.add_signature_field("Sig1", 0, 50, 50, 200, 60);
    pdfsign::SignatureMetadata m;
    m.field_name = "Sig1";
    doc.sign(m, c, {}, {"Signed by %(signer)s", {}}, out);
    return out;
}

} // namespace testsupport
