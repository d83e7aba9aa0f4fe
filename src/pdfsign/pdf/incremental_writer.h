// The bytes of one incremental update (ISO 32000-1 7.5.6): new and rewritten
// objects followed by a cross-reference section of the kind the document
// already ends with. Knows nothing of qpdf: callers hand it finished object
// bodies.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace pdfsign {

enum class XrefKind {
    Table,  ///< classic "xref" table (also what a hybrid file gets)
    Stream, ///< cross-reference stream (/Type /XRef)
};

/// Body of a stream object: `dict_entries` (without /Length, without the
/// outer << >>) plus the data, with /Length written directly.
std::string stream_body(const std::string& dict_entries, std::string_view data);

/// zlib (FlateDecode) compression of `data`.
std::string flate(std::string_view data);

class UpdateBuilder {
  public:
    /// `base_offset`: where in the final file the update's first byte goes.
    /// `separator`: bytes to put first (a newline when the original does
    /// not end with one).
    UpdateBuilder(std::uint64_t base_offset, std::string separator);

    /// Appends "N G obj\n<body>\nendobj\n" and returns the absolute file
    /// offset of the body's first byte. Each number may be added once. A
    /// rewritten object keeps its generation; new ones have 0.
    std::uint64_t add_object(int number, std::string_view body, int generation = 0);

    /// Appends the cross-reference section and trailer and ends the update.
    /// `trailer_entries`: serialized trailer keys to carry over (no /Size,
    /// /Prev, /ID, /XRefStm and no xref-stream keys). `id0`/`id1`: raw bytes
    /// of the /ID pair (both empty: no /ID). For Stream, `xref_stream_number` is the number of the
    /// xref stream object itself and must be the highest in use.
    void finish(XrefKind kind, const std::string& trailer_entries, int size, std::uint64_t prev,
                std::string_view id0, std::string_view id1, int xref_stream_number = 0);

    std::string& bytes() { return bytes_; }
    std::uint64_t end_offset() const { return base_ + bytes_.size(); }

  private:
    std::uint64_t base_;
    std::string bytes_;
    struct Entry {
        std::uint64_t offset; // absolute offset of "N G obj"
        int generation;
    };
    std::map<int, Entry> offsets_;
};

} // namespace pdfsign
