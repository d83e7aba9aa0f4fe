// Telling an annotation that is plainly no widget from its own bytes, for
// the documents with tens of thousands of link annotations, where having
// qpdf parse each one costs more than all the rest of verifying.
#pragma once

#include <qpdf/QPDFObjGen.hh>

#include <cstdint>
#include <vector>

namespace pdfsign {
class InputFile;
}

namespace pdfsign::verify {

/// Reads objects of one revision at their cross-reference offsets.
class AnnotationBytes {
  public:
    /// `file` as if it ended at `end`; `file` must outlive this.
    AnnotationBytes(const InputFile& file, std::uint64_t end);

    /// True only when the bytes at `offset` are "N G obj", a dictionary in
    /// plain syntax, and "endobj", N G being `og`; and that dictionary's
    /// /Subtype is absent or a name other than /Widget. Plain syntax leaves
    /// out whatever a reader could take two ways or must mend: a stream, a
    /// comment, a '#' in a name, a /Subtype given twice or by reference,
    /// a malformed token, an object of more than a few KiB. False says
    /// nothing: only the full parser can tell.
    bool plainly_not_widget(QPDFObjGen og, std::uint64_t offset);

  private:
    const char* window(std::uint64_t offset, std::size_t& length);

    const InputFile& file_;
    std::uint64_t end_;
    std::vector<char> block_;
    std::uint64_t block_start_ = 0;
};

} // namespace pdfsign::verify
