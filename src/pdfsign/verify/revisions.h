// A document as the series of its revisions: where each ends in the file,
// and each one opened on its own, read straight from the file.
#pragma once

#include <qpdf/QPDF.hh>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pdfsign {
class InputFile;
}

namespace pdfsign::verify {

/// Where revisions may end: after each "%%EOF" that follows a "startxref",
/// both right after the marker and after the end-of-line that follows it
/// (writers differ in whether a signature covers it).
struct RevisionEnds {
    std::vector<std::uint64_t> ends;     ///< ascending, each after its marker's end-of-line
    std::set<std::uint64_t> boundaries;  ///< every offset a signed range may end at
};

/// Scans the file once, in windows, for the markers.
RevisionEnds find_revision_ends(const InputFile& file);

/// An entry of a revision's cross-reference data, as qpdf resolved it.
struct XrefSlot {
    int type = 0;                ///< 1 in the file, 2 in an object stream
    std::int64_t offset = 0;     ///< type 1: offset; type 2: the object stream's number
    int index = 0;               ///< type 2: index in the object stream
    bool operator==(const XrefSlot& o) const { return type == o.type && offset == o.offset && index == o.index; }
};

/// Every object in use with its entry, in object order: built once per
/// revision and searched many times, so a sorted array rather than a tree.
class XrefTable {
  public:
    using value_type = std::pair<QPDFObjGen, XrefSlot>;
    using const_iterator = std::vector<value_type>::const_iterator;

    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    const_iterator find(QPDFObjGen og) const {
        auto it = std::lower_bound(entries_.begin(), entries_.end(), og,
                                   [](const value_type& e, QPDFObjGen key) { return e.first < key; });
        return it != entries_.end() && it->first == og ? it : entries_.end();
    }
    std::size_t count(QPDFObjGen og) const { return find(og) != end() ? 1 : 0; }
    void clear() { entries_.clear(); }
    void reserve(std::size_t n) { entries_.reserve(n); }
    /// Entries in any order; sorted by finish().
    void add(QPDFObjGen og, XrefSlot slot) { entries_.emplace_back(og, slot); }
    void finish();

  private:
    std::vector<value_type> entries_;
};

/// One revision opened by qpdf, the file as if it ended at `end`.
struct OpenedRevision {
    std::uint64_t end = 0;
    std::unique_ptr<QPDF> pdf;
    bool needed_repair = false;          ///< opened only with qpdf's recovery
    XrefTable xref;                      ///< every object in use
};

/// Opens the first `length` bytes of `file`. Without `allow_repair`,
/// anything qpdf would reconstruct makes it throw; with it, a file that
/// opened only that way says needed_repair. Throws pdfsign::Error with a
/// readable message (ErrorKind NeedsPassword, NotPdf or Damaged).
OpenedRevision open_revision(const InputFile& file, std::uint64_t length, bool allow_repair);

/// Whether `og` has the same definition in two revisions of one file: the
/// same cross-reference entry, and for an object in an object stream, that
/// stream's own entry the same too; or no entry in either (null in both).
/// Such an object reads alike in both, whichever of them it is read from.
bool same_definition(const OpenedRevision& a, const OpenedRevision& b, QPDFObjGen og);

} // namespace pdfsign::verify
