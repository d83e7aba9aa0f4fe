// Finding the signatures of one revision: the form's signature fields and
// signed signature widgets that only a page lists.
#pragma once

#include "pdfsign/verify/page_list.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <array>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace pdfsign::verify {

struct FoundSignature {
    QPDFObjGen field;        ///< the field (or the widget that is one)
    QPDFObjectHandle value;  ///< the signature dictionary (/V)
    /// The object whose bytes hold the dictionary: the value itself, or the
    /// field when the value is written inside it.
    QPDFObjGen holder;
    std::string name;        ///< fully qualified
    int page = -1;           ///< of its first widget, from 0; -1: none
    std::array<double, 4> rect{};
    bool visible = false;
    bool in_form = true;     ///< reached through /AcroForm /Fields
};

/// Shortcuts for reading several revisions of one file: finding signed
/// widgets that only a page lists means reading every annotation, which on
/// a long document costs more than all else.
struct ScanHints {
    /// When set, receives the annotations read and found to be no widget.
    std::set<QPDFObjGen>* not_widgets = nullptr;
    /// When set, annotations for which it says true are known to be no
    /// widget (the same definition was read in another revision, or its
    /// bytes say so plainly) and are not read.
    std::function<bool(QPDFObjGen)> known_not_widget;
};

/// Every signed signature field of `pdf`, form order first, then signed
/// widgets that only a page of `pages` (the page list of `pdf`) lists.
/// Cycles, depth and malformed entries are skipped, never followed.
std::vector<FoundSignature> find_signatures(QPDF& pdf, const PageList& pages, const ScanHints& hints = {});

/// Every field of the form by fully qualified name, signed or not, with its
/// object (for the rules of what later changes may touch).
std::vector<std::pair<std::string, QPDFObjGen>> form_fields(QPDF& pdf);

} // namespace pdfsign::verify
