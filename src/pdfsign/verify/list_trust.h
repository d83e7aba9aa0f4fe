// The EU trusted lists as anchors: a chain that ends at a service's
// identity, and whether that service was granted at the time in question.
#pragma once

#include "pdfsign/trusted_lists/qualification.h"
#include "pdfsign/verify/trust.h"

#include <ctime>
#include <string>
#include <vector>

namespace pdfsign::verify {

struct ListTrust {
    bool reached = false;  ///< the chain ends at the identity of a service of the type
    bool granted = false;  ///< ... which was granted at the time
    ChainOutcome chain;    ///< the path to that identity, when reached
    std::string trusted_list; ///< "CZ, service name"
    const trusted_lists::ServicePeriod* period = nullptr; ///< the granting period
    std::string problem;   ///< English: why a reached service does not vouch
};

/// Builds the path from `leaf` through `pool` to the identity of a service
/// of `type` (SERVICE_TYPE_CA_QC, SERVICE_TYPE_QTST) in `services`, at `at`.
ListTrust trust_by_lists(const trusted_lists::TrustedServices& services, const std::string& type, X509* leaf,
                         const std::vector<X509*>& pool, std::time_t at);

} // namespace pdfsign::verify
