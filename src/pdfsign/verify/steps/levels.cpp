// PAdES levels: a later valid document time stamp makes a signature B-T;
// one over a revision that carries the DSS, B-LTA.
#include "pdfsign/verify/steps/verifier_state.h"

#include <algorithm>

namespace pdfsign::verify::detail {

void Verifier::assign_levels(DocumentResult& doc) {
    for (auto& r : doc.signatures) {
        if (r.kind == SignatureKind::DocumentTimestamp || r.sub_filter != "ETSI.CAdES.detached" || !r.structure_ok ||
            !r.digest_ok || !r.signature_ok)
            continue;
        // A signature outside the baseline profile (attributes wrong or not
        // DER, SignerInfos repeated) has no PAdES baseline level at all.
        auto found = [&](Reason reason) {
            return std::find(r.findings.begin(), r.findings.end(), reason) != r.findings.end();
        };
        if (found(Reason::SignedAttributesInvalid) || found(Reason::SignedAttributesNotDer) ||
            found(Reason::NotPadesBaseline))
            continue;
        r.level = PadesLevel::BB;
        const std::uint64_t end = r.byte_range[2] + r.byte_range[3];
        bool later_ts = false, archived = false;
        for (auto& other : doc.signatures) {
            if (other.kind != SignatureKind::DocumentTimestamp || !other.timestamp.valid)
                continue;
            const std::uint64_t other_end = other.byte_range[2] + other.byte_range[3];
            if (other_end <= end)
                continue;
            later_ts = true;
            if (OpenedRevision* rev = revision_at(other_end); rev && rev->pdf->getRoot().getKey("/DSS").isDictionary())
                archived = true;
        }
        if (!(r.timestamp.present && r.timestamp.valid) && !later_ts)
            continue;
        r.level = PadesLevel::BT;
        auto from_dss = [](const std::vector<ChainEntry>& chain) {
            for (const auto& e : chain)
                if (e.revocation.state != RevocationState::NotNeeded && e.revocation.state != RevocationState::NotCheckable &&
                    e.revocation.source != "DSS")
                    return false;
            return true;
        };
        if (!dss_.certificates.empty() && from_dss(r.chain) && from_dss(r.timestamp.chain)) {
            r.level = PadesLevel::BLT;
            if (archived)
                r.level = PadesLevel::BLTA;
        }
    }
}

} // namespace pdfsign::verify::detail
