// The two revisions a change rule looks at, and what the comparison of
// their cross-reference tables already found out.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <set>

namespace pdfsign::verify::rules {

struct RevisionPair {
    QPDF& before;                    ///< the signed revision
    QPDF& after;                     ///< a later revision of the same file
    std::set<QPDFObjGen> differing;  ///< objects in both tables whose definitions differ
    std::set<QPDFObjGen> added;      ///< objects only the later table has

    /// Whether `h` (of the later revision) is an object the signed
    /// revision did not have.
    bool is_new(QPDFObjectHandle h) const { return h.isIndirect() && added.count(h.getObjGen()) > 0; }
};

} // namespace pdfsign::verify::rules
