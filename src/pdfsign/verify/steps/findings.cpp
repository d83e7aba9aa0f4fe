// A signature's verdict is its worst finding; the others stay listed.
#include "pdfsign/verify/steps/verifier_state.h"

#include <algorithm>

namespace pdfsign::verify::detail {

void conclude(SignatureResult& r, Findings& f) {
    // The sort puts the most severe verdict first. Being stable, it keeps findings of equal
    // severity in the order they were added, so the front is the first of the worst.
    std::stable_sort(f.items.begin(), f.items.end(), [](const auto& a, const auto& b) {
        return static_cast<int>(reason_verdict(a.reason)) > static_cast<int>(reason_verdict(b.reason));
    });
    r.findings.clear();
    r.detail_change.reset();
    // Each reason is listed once, in the sorted order.
    for (const auto& item : f.items)
        if (std::find(r.findings.begin(), r.findings.end(), item.reason) == r.findings.end())
            r.findings.push_back(item.reason);
    // With no findings the result is Valid with Ok. detail_change was already reset above.
    if (f.items.empty()) {
        r.verdict = Verdict::Valid;
        r.reason = Reason::Ok;
        r.detail.clear();
        return;
    }
    r.reason = f.items.front().reason;
    r.verdict = reason_verdict(r.reason);
    r.detail = f.items.front().detail;
    r.detail_change = f.items.front().change;
}

} // namespace pdfsign::verify::detail
