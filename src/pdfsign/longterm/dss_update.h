// The document security store (/DSS, ISO 32000-2 12.8.4.3): one incremental
// update that adds validation material to a signed PDF, and the check it
// must pass before the output is renamed into place.
#pragma once

#include "pdfsign/longterm/validation_data.h"

#include <string>
#include <vector>

namespace pdfsign {

class InputFile;

/// One signature to record: the raw bytes of its /Contents string (zero
/// padding included, as the file holds them) and the material covering it.
struct DssSignature {
    std::string contents;
    ValidationMaterial material;
};

/// The upper-case hex SHA-1 of `contents`: the signature's key in /VRI.
std::string vri_key(const std::string& contents);

/// The bytes of one incremental update to `file` (a complete PDF, which they
/// follow directly) that adds every item of `signatures` to the document
/// security store: one stream per certificate, OCSP response and CRL not yet
/// stored (compared by bytes), the /DSS arrays extended and a /VRI entry per
/// signature. An existing /DSS keeps every entry it had; the update holds
/// only the new streams, the store and, when the store is new, the catalog
/// with /DSS added, so a certification stays in force. Encrypted files get
/// their new streams encrypted. Throws Error.
std::string plan_dss_update(const InputFile& file, const std::vector<DssSignature>& signatures);

/// Throws Error unless `file` opens without repair and its last catalog's
/// /DSS holds every item of `signatures` (streams that decode to the same
/// bytes) and a /VRI entry for each.
void check_dss(const InputFile& file, const std::vector<DssSignature>& signatures);

} // namespace pdfsign
