/*
 * Builds the bytes of one incremental update. Callers add finished object bodies to an
 * UpdateBuilder, which records where each "N G obj" header lands in the final file, then call
 * finish once to append a cross-reference table or stream and the trailer. Offsets are absolute:
 * the base offset plus the bytes held so far, separator included. stream_body frames data with its
 * exact /Length, and flate compresses stream data with a window sized to the input.
 */
#include "pdfsign/pdf/incremental_writer.h"

#include "pdfsign/crypto/ossl.h"
#include "pdfsign/pdf/pdf_syntax.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

namespace pdfsign {

std::string stream_body(const std::string& dict_entries, std::string_view data) {
    std::string body = "<<" + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n";
    body.append(data);
    // EOL before endstream, as PDF/A wants it; /Length excludes it.
    body += "\nendstream";
    return body;
}

namespace {

struct DeflateEnd {
    void operator()(z_stream* z) const noexcept { deflateEnd(z); }
};

} // namespace

std::string flate(std::string_view data) {
    // A window no larger than the input compresses it just as well; zlib's
    // full-size tables (about 256 KiB, zeroed on each start) cost more than
    // compressing the few KiB of a stamp.
    int window_bits = 9;
    // The window grows until it covers the input. For 3000 bytes it goes 9, 10, 11 and stops at 12
    // (4096 ≥ 3000), giving mem_level 6. Empty data keeps 9 and mem_level 3.
    while (window_bits < MAX_WBITS && (std::size_t{1} << window_bits) < data.size())
        ++window_bits;
    const int mem_level = std::min(8, std::max(1, window_bits - 6));

    // The cap keeps the input size, and the slightly larger deflateBound, within uInt for avail_in
    // and avail_out.
    if (data.size() > std::numeric_limits<uInt>::max() / 2)
        throw Error("A stream is too large to compress");
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, mem_level,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        throw Error("Cannot start compressing a stream: out of memory");
    // Taken only after a successful init, so deflateEnd frees zlib's state on every later exit,
    // including the throw below.
    std::unique_ptr<z_stream, DeflateEnd> guard(&z);

    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // deflateBound guarantees one call with Z_FINISH completes.
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        throw Error("Cannot compress a stream");
    // The bound is an upper limit; total_out trims its slack.
    out.resize(z.total_out);
    return out;
}

UpdateBuilder::UpdateBuilder(std::uint64_t base_offset, std::string separator)
    : base_(base_offset), bytes_(std::move(separator)) {}

std::uint64_t UpdateBuilder::add_object(int number, std::string_view body, int generation) {
    // A second entry under one number would leave one of the two bodies unreachable through the
    // xref, so it is refused.
    if (offsets_.count(number))
        throw Error("Internal error: object " + std::to_string(number) + " written twice");
    // The offset is taken before the header is written, because xref entries point at "N G obj".
    // The returned value is the body's start, after the header.
    offsets_[number] = {end_offset(), generation};
    bytes_ += std::to_string(number) + " " + std::to_string(generation) + " obj\n";
    const std::uint64_t at = end_offset();
    bytes_.append(body);
    bytes_ += "\nendobj\n";
    return at;
}

namespace {

// Runs of consecutive object numbers: each becomes one xref subsection.
template <typename Map> std::vector<std::pair<int, int>> runs(const Map& offsets) {
    // offsets_ is a sorted map, so objects 5, 6, 7 and 12 give (5,3) and (12,1).
    std::vector<std::pair<int, int>> out;
    for (const auto& entry : offsets) {
        if (!out.empty() && out.back().first + out.back().second == entry.first)
            ++out.back().second;
        else
            out.emplace_back(entry.first, 1);
    }
    return out;
}

} // namespace

void UpdateBuilder::finish(XrefKind kind, const std::string& trailer_entries, int size,
                           std::uint64_t prev, std::string_view id0, std::string_view id1,
                           int xref_stream_number) {
    const std::string id = id0.empty() && id1.empty()
                               ? std::string()
                               : " /ID [" + pdf_hex_string(id0) + " " + pdf_hex_string(id1) + "]";
    if (kind == XrefKind::Table) {
        const std::uint64_t xref_at = end_offset();
        std::string xref = "xref\n";
        // Object 0 is only listed by the original's first section; an
        // update lists just what it changes.
        for (const auto& [first, count] : runs(offsets_)) {
            xref += std::to_string(first) + " " + std::to_string(count) + "\n";
            for (int n = first; n < first + count; ++n) {
                char entry[32];
                // Each entry is exactly 20 bytes: a 10-digit offset, a 5-digit generation, "n" and
                // CRLF.
                std::snprintf(entry, sizeof entry, "%010llu %05d n\r\n",
                              static_cast<unsigned long long>(offsets_.at(n).offset),
                              offsets_.at(n).generation);
                xref += entry;
            }
        }
        xref += "trailer\n<< /Size " + std::to_string(size) + " /Prev " + std::to_string(prev) +
                trailer_entries + id + " >>\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
        bytes_ += xref;
        return;
    }

    // The stream lists itself, so its offset goes in before the data is built.
    offsets_[xref_stream_number] = {end_offset(), 0};
    // Every recorded offset is below end_offset, so this one test decides the width for all
    // entries. An offset of 2^32 or more needs a fifth byte.
    const bool big = end_offset() >= (std::uint64_t{1} << 32);
    const int w1 = big ? 5 : 4;
    std::string data;
    std::string index;
    for (const auto& [first, count] : runs(offsets_)) {
        index.append(" ").append(std::to_string(first)).append(" ").append(std::to_string(count));
        for (int n = first; n < first + count; ++n) {
            const Entry& e = offsets_.at(n);
            // Type 1 marks an object in use at a byte offset. It is followed by the offset
            // big-endian in w1 bytes and the generation in 2 bytes, so each row is 7 or 8 bytes.
            data += static_cast<char>(1);
            for (int b = w1 - 1; b >= 0; --b)
                data += static_cast<char>((e.offset >> (8 * b)) & 0xFF);
            data += static_cast<char>((e.generation >> 8) & 0xFF);
            data += static_cast<char>(e.generation & 0xFF);
        }
    }
    // Nothing has been appended since the stream's own entry was recorded, so this equals that
    // offset.
    const std::uint64_t xref_at = end_offset();
    // The index is never empty because the stream lists itself; substr(1) drops the leading space.
    const std::string dict = " /Type /XRef /Size " + std::to_string(size) + " /Index [" +
                             index.substr(1) + "] /W [1 " + std::to_string(w1) + " 2] /Prev " +
                             std::to_string(prev) + trailer_entries + id;
    bytes_ += std::to_string(xref_stream_number) + " 0 obj\n";
    bytes_ += stream_body(dict, data);
    // startxref names the xref stream object's header, not its data.
    bytes_ += "\nendobj\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
}

} // namespace pdfsign
