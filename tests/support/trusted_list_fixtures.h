// EU trusted lists made at test time: the XML of a list of the lists or a
// national list from a few fields, signed with a test key by the xmlsec1
// command line, and the QC statements of a qualified certificate.
#pragma once

#include "test_support.h"

#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

inline constexpr const char* TL_QUALIFIER = "http://uri.etsi.org/TrstSvc/TrustedList/SvcInfoExt/";
inline constexpr const char* TL_STATUS = "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/";

/// "2026-12-15T00:00:00Z"
std::string xml_time(std::time_t t);
/// The DER of a PEM certificate file.
std::string der_of(const std::filesystem::path& pem);
std::string base64(const std::string& der);

struct ServiceSpec {
    std::string name;
    std::string type;
    std::string certificate; ///< DER
    std::vector<std::pair<std::string, std::time_t>> statuses; ///< current first, then history
    std::string extensions;  ///< ServiceInformationExtensions content of the current state
};

struct ListSpec {
    bool lotl = false;
    std::string territory = "CZ";
    std::time_t issued = 0;
    std::time_t next_update = 0;
    long long sequence = 42;
    std::string root_id;      ///< Id of the root, when the reference names it
    std::string reference = ""; ///< the Reference URI
    std::vector<std::pair<std::string, std::string>> pointers; ///< territory, signer DER
    /// Where the pointers say the national lists are: this, then "CZ.xml".
    std::string pointer_base = "https://tl.example.invalid/";
    std::vector<ServiceSpec> services;
    /// SchemeInformationURI: a list of the lists' pivots and Official Journal notice.
    std::vector<std::string> scheme_uris;
};

/// The unsigned list, with an empty signature template.
std::string list_template(const ListSpec& list);

struct Signer {
    std::filesystem::path key, cert;
    std::string der;
};

/// The list signed by the xmlsec1 command line in `dir` (files `name`.xml
/// and `name`.tmpl.xml); `id_node` names the element whose Id the reference
/// uses. Throws when xmlsec1 fails.
std::string sign_list(const std::filesystem::path& dir, const std::string& name, const ListSpec& list,
                      const Signer& signer, const std::string& id_node = "");

/// openssl extension lines for QCStatements: QcCompliance, optionally QcSSCD, QcType esign.
std::string qc_extension(bool sscd);

struct TestPki;
/// `out`: a one-page PDF signed into field "Sig1" by "Qualified Signer",
/// whose certificate `pki` issues (QC statements with QcSSCD, valid from a
/// day before `now`); working files go to `dir`.
std::filesystem::path qualified_signed_pdf(const TestPki& pki, const std::filesystem::path& dir, std::time_t now,
                                           const std::filesystem::path& out);

} // namespace testsupport
