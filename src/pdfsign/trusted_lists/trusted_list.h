// EU trusted lists (ETSI TS 119 612): the list of the lists and the national
// lists it points to, read only after their XML signature checks out, and
// kept as plain data: the pointers of the list of the lists, and the
// qualified services (CA/QC, TSA/QTST) of the national lists with their
// status history and qualifiers. No XML types here, so that the verifier,
// the command line and the window can hold what was read (and a cache can
// store it) without the XML libraries.
#pragma once

#include "pdfsign/error.h"

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace pdfsign::trusted_lists {

/// Larger lists are refused before parsing; the largest national list is a
/// few megabytes.
inline constexpr std::size_t MAX_LIST_BYTES = 64u << 20;

inline constexpr const char* SERVICE_TYPE_CA_QC = "http://uri.etsi.org/TrstSvc/Svctype/CA/QC";
inline constexpr const char* SERVICE_TYPE_QTST = "http://uri.etsi.org/TrstSvc/Svctype/TSA/QTST";
inline constexpr const char* STATUS_GRANTED = "http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/granted";
/// Qualifier URIs start with this; Qualifier::name is what follows it.
inline constexpr const char* QUALIFIER_PREFIX = "http://uri.etsi.org/TrstSvc/TrustedList/SvcInfoExt/";

/// Why a list was not used.
enum class Refusal {
    None,
    TooLarge,          ///< over MAX_LIST_BYTES
    Malformed,         ///< not well-formed XML
    Doctype,           ///< has a DOCTYPE (entities, external DTDs): trusted lists have none
    TooDeep,           ///< nested deeper than the parser allows
    NotTrustedList,    ///< the root is not a TrustServiceStatusList, or a needed part is missing
    Unsigned,          ///< no signature as the root's child
    SignatureShape,    ///< the signature does not cover the whole list (wrapping) or uses transforms not allowed
    SignatureInvalid,  ///< digest or signature value does not verify
    SignerNotTrusted,  ///< verifies with none of the certificates it must be signed by
    Expired,           ///< its NextUpdate has passed, or it has none (a closed list)
    NoListOfLists,     ///< a national list without a verified list of the lists naming its signers
    OfficialJournal,   ///< a list of the lists that no longer names the Official Journal notice its signers were pinned from
    PivotChain,        ///< a list of the lists whose pivots do not lead from the pinned signers to its own
    NotNeeded,         ///< a pivot the current list of the lists does not need (older than the pinned notice, or not named)
};
const char* refusal_code(Refusal refusal); ///< "too_large", "signature_shape", ...

/// A list that cannot be used; what() is the English account.
class ListRefused : public Error {
  public:
    ListRefused(Refusal refusal, const std::string& message) : Error(ErrorKind::Other, message), refusal_(refusal) {}
    Refusal refusal() const noexcept { return refusal_; }

  private:
    Refusal refusal_;
};

/// A CriteriaList of a qualification: which certificates its qualifiers
/// apply to. Key usage bits and policy sets are applied; any other kind of
/// criterion marks the list `unsupported` (see qualification.h for what
/// that means).
struct Criteria {
    std::string assertion = "all"; ///< "all", "atLeastOne" or "none"
    /// Each KeyUsage element: bit names ("nonRepudiation") and the value each must have.
    std::vector<std::vector<std::pair<std::string, bool>>> key_usage;
    /// Each PolicySet: policy OIDs a certificate must all carry.
    std::vector<std::vector<std::string>> policy_sets;
    std::vector<Criteria> lists; ///< nested CriteriaLists
    bool unsupported = false;
};

/// One QualificationElement: qualifier names ("QCWithQSCD", "NotQualified",
/// ...) and the certificates they apply to.
struct Qualification {
    std::vector<std::string> qualifiers;
    Criteria criteria;
};

/// The state of a service from `from` until the next period starts.
struct ServicePeriod {
    std::string type;   ///< ServiceTypeIdentifier in that period
    std::string status; ///< ServiceStatus URI
    std::time_t from = 0;
    std::vector<Qualification> qualifications;
};

/// A digital identity given without a certificate.
struct SubjectKey {
    std::string subject; ///< X509SubjectName as the list writes it
    std::string ski;     ///< X509SKI, raw bytes
};

/// A CA/QC or QTST service of a national list.
struct Service {
    std::string territory; ///< "CZ"
    std::string provider;  ///< the TSP's name (English when given)
    std::string name;      ///< the service's name (English when given)
    std::string type;      ///< current ServiceTypeIdentifier
    std::vector<std::string> certificates; ///< DER, from every period's identities
    std::vector<SubjectKey> subject_keys;
    /// Current state first, then the ServiceHistory, newest first.
    std::vector<ServicePeriod> history;
};

/// An OtherTSLPointer of the list of the lists to a national list.
struct ListPointer {
    std::string territory;
    std::string location; ///< TSLLocation (where it is published)
    std::vector<std::string> certificates; ///< DER: who may sign that list
};

enum class ListKind { ListOfLists, National };

/// What a verified list says about itself.
struct ListInfo {
    ListKind kind = ListKind::National;
    std::string territory;
    std::string operator_name;
    long long sequence = 0;
    std::time_t issued = 0;
    std::time_t next_update = 0;
    std::string signer_sha256; ///< upper-case hex of the certificate that signed it
    /// SchemeInformationURI, in the list's order: for the list of the lists,
    /// its pivots (newest first) and the Official Journal notice.
    std::vector<std::string> scheme_uris;
};

/// A verified list's contents.
struct TrustedList {
    ListInfo info;
    std::vector<ListPointer> pointers; ///< the list of the lists only: XML trusted lists
    std::vector<Service> services;     ///< national lists only: CA/QC and QTST services
};

/// The certificates a list must be signed by.
struct SignerPins {
    /// SHA-256 fingerprints (hex, any case; colons and spaces ignored) of
    /// certificates the user pins: for the list of the lists.
    std::vector<std::string> fingerprints;
    /// Certificates (DER) the list of the lists gives for this list's territory.
    std::vector<std::string> certificates;
};

/// Verifies the list in `bytes` and reads it. The signature must be the one
/// ds:Signature child of the root TrustServiceStatusList, with one reference
/// to the whole document (URI "" or the root's Id) under the enveloped
/// transform, made with the key of one of `pins`; NextUpdate must be after
/// `now`. Throws ListRefused otherwise; nothing else is thrown for bad input.
/// A `now` of 0 leaves NextUpdate unchecked: only for a pivot, read for the
/// signers it hands on long after it expired.
TrustedList read_trusted_list(std::string_view bytes, const SignerPins& pins, std::time_t now);

/// One list given to load_trusted_lists(): a name for the report (a file's
/// path or an address) and its bytes.
struct ListSource {
    std::string name;
    std::string bytes;
};

/// What became of one list.
struct ListReport {
    std::string name;
    ListKind kind = ListKind::National;
    std::string territory;     ///< as it claims, when it could be read
    bool used = false;
    Refusal refusal = Refusal::None;
    std::string problem;       ///< English; empty when used
    std::time_t next_update = 0;
    long long sequence = 0;
    std::time_t issued = 0;    ///< when used
    bool pivot = false;        ///< a pivot of the list of the lists (followed when used)
};

/// Every qualified service of the lists used, and a report for each list.
struct TrustedListSet {
    std::vector<Service> services;
    std::vector<ListReport> reports;
};

/// Where trust in the list of the lists starts: the signers an Official
/// Journal notice published, and that notice's address. A list of the lists
/// that no longer names the notice is refused (a new notice comes with a new
/// set of pins); an empty address asks for no notice.
struct LotlAnchor {
    LotlAnchor() = default;
    LotlAnchor(std::vector<std::string> pinned, std::string notice = {})
        : fingerprints(std::move(pinned)), official_journal(std::move(notice)) {}
    std::vector<std::string> fingerprints; ///< SHA-256 hex, any case
    std::string official_journal;
};

/// Verifies and reads the lists. The list of the lists with the highest
/// sequence number is the current one; lists of the lists with a lower one
/// are pivots (see lotl_chain.h), followed from `anchor` to the signers the
/// current one must be signed by. Each national list is then checked against
/// the certificates the current list of the lists gives for its territory.
/// A refused list is reported and left out; this never throws for a list's
/// content.
TrustedListSet load_trusted_lists(const std::vector<ListSource>& sources, const LotlAnchor& anchor, std::time_t now);

/// Upper-case hex SHA-256 of `der`.
std::string sha256_hex(std::string_view der);

/// A fingerprint as written by people ("ab:cd ..."): upper-case hex only.
std::string normalise_fingerprint(std::string_view text);

} // namespace pdfsign::trusted_lists
