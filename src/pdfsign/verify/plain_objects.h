// Reading plainly written objects straight from their bytes, for the
// documents with thousands of pages and tens of thousands of link
// annotations, where having qpdf parse each one costs more than all the
// rest of verifying. Only what qpdf could not read otherwise is answered.
#pragma once

#include <qpdf/QPDFObjGen.hh>

#include <cstdint>
#include <optional>
#include <vector>

namespace pdfsign {
class InputFile;
}

namespace pdfsign::verify {

/// A page tree object as its bytes plainly say.
struct PlainPageObject {
    bool has_kids = false;           ///< a node: it has /Kids
    bool typed_page = false;         ///< /Type /Page
    bool typed_pages = false;        ///< /Type /Pages
    QPDFObjGen annots_array;         ///< /Annots given by reference; else none
    bool annots_listed = false;      ///< /Annots is an array written in place
    std::vector<QPDFObjGen> annots;  ///< its references, in order
    bool direct_annots = false;      ///< it also holds something else (a dictionary, null)
};

/// Reads objects of one revision at their cross-reference offsets. Every
/// answer needs the bytes at the offset to be "N G obj", N G the object
/// asked for, one value in plain syntax and "endobj". Plain syntax leaves
/// out whatever a reader could take two ways or must mend: a stream, a
/// comment, a '#' in a name, a key that matters given twice or by
/// reference, a signed number in a reference, a malformed token, an object
/// of more than a few KiB. Otherwise the answer is "cannot tell" and the
/// caller has qpdf read the object.
class PlainObjects {
  public:
    /// `file` as if it ended at `end`; `file` must outlive this.
    PlainObjects(const InputFile& file, std::uint64_t end);

    /// True only for a plain dictionary whose /Subtype is absent or a name
    /// other than /Widget. False says nothing.
    bool plainly_not_widget(QPDFObjGen og, std::uint64_t offset);

    /// A plain dictionary's /Kids, /Type and /Annots; nullopt: cannot tell,
    /// or /Type or /Annots is written in a way only qpdf may judge.
    std::optional<PlainPageObject> page_object(QPDFObjGen og, std::uint64_t offset);

    /// A plain array of references (an /Annots array written on its own);
    /// nullopt: cannot tell, or it holds anything else.
    std::optional<std::vector<QPDFObjGen>> reference_array(QPDFObjGen og, std::uint64_t offset);

  private:
    const char* window(std::uint64_t offset, std::size_t& length);

    const InputFile& file_;
    std::uint64_t end_;
    std::vector<char> block_;
    std::uint64_t block_start_ = 0;
};

} // namespace pdfsign::verify
