/*
 * Supports telling a permitted removal of comments from a deletion: one function maps appearance
 * streams of the signed revision's annotations to their annotation, the other checks whether a
 * later revision's pages still list an object.
 */
#include "pdfsign/verify/rules/annotation_removal.h"

namespace pdfsign::verify::rules {

// An /AP value is either a stream or a dictionary of state streams, and only indirect streams are
// collected. emplace keeps the first annotation when two share a stream.
std::map<QPDFObjGen, QPDFObjGen> appearance_streams_of(QPDF& before, const std::map<QPDFObjGen, int>& annotations) {
    std::map<QPDFObjGen, QPDFObjGen> out;
    for (const auto& [annot, page] : annotations) {
        QPDFObjectHandle ap = before.getObject(annot).getKey("/AP");
        if (!ap.isDictionary())
            continue;
        for (auto& [which, a] : ap.ditems()) {
            if (a.isIndirect() && a.isStream())
                out.emplace(a.getObjGen(), annot);
            else if (a.isDictionary())
                for (auto& [state, s] : a.ditems())
                    if (s.isIndirect() && s.isStream())
                        out.emplace(s.getObjGen(), annot);
        }
    }
    return out;
}

// Matches an indirect /Annots array itself, or any indirect entry of the array on any page.
bool listed_on_a_page(QPDF& later, QPDFObjGen og) {
    for (QPDFObjectHandle p : later.getAllPages()) {
        QPDFObjectHandle annots = p.getKey("/Annots");
        if (annots.isIndirect() && annots.getObjGen() == og)
            return true;
        if (annots.isArray())
            for (auto& a : annots.aitems())
                if (a.isIndirect() && a.getObjGen() == og)
                    return true;
    }
    return false;
}

} // namespace pdfsign::verify::rules
