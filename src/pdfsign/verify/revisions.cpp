/*
 * Finds where each revision of a PDF ends and opens any such prefix with qpdf, so that revisions
 * can be compared object by object. find_revision_ends scans the file in overlapping windows for
 * "%%EOF" markers preceded by "startxref". open_revision then opens the first bytes up to one of
 * those ends, first strictly and, if that is allowed, again with qpdf's recovery. While it does so
 * it copies qpdf's cross-reference table into a sorted XrefTable. same_definition compares two
 * such tables for one object, including the entry of the object stream that holds it.
 */
#include "pdfsign/verify/revisions.h"

#include "pdfsign/error.h"
#include "pdfsign/output/files.h"
#include "pdfsign/pdf/qpdf_source.h"

#include <qpdf/QPDFExc.hh>

#include <algorithm>
#include <cstring>
#include <vector>

namespace pdfsign::verify {

namespace {

constexpr std::string_view EOF_MARKER = "%%EOF";
constexpr std::string_view STARTXREF = "startxref";
// "startxref" + EOL + up to 20 digits + EOL + "%%EOF", with some slack for
// writers that put spaces or comments in between.
constexpr std::size_t STARTXREF_REACH = 64;

} // namespace

// Must run after the last add() and before any find(), because find() uses a binary search that
// needs entries in object order.
void XrefTable::finish() {
    // qpdf hands its table over in object order already.
    auto less = [](const value_type& a, const value_type& b) { return a.first < b.first; };
    if (!std::is_sorted(entries_.begin(), entries_.end(), less))
        std::sort(entries_.begin(), entries_.end(), less);
    // Drops the slack left by reserve(), since the table lives as long as its revision.
    entries_.shrink_to_fit();
}

// Each chunk is searched from 64 bytes before its start, so a marker near a chunk's start can
// still see its "startxref". A hit is counted only in the chunk that holds it, so overlapping
// windows never count it twice. The sort and unique calls at the end also merge ends that are
// equal.
RevisionEnds find_revision_ends(const InputFile& file) {
    RevisionEnds result;
    // Windows overlap by the look-back, so a marker and its startxref are
    // never cut apart.
    constexpr std::size_t chunk = std::size_t{1} << 20;
    // 64 + 5 + 2 = 71, so each window is 1048576 + 71 bytes long, starting 64 bytes before its
    // chunk. It reaches 7 bytes past the chunk's end, which is exactly enough for a marker that
    // starts on the chunk's last byte plus a CRLF after it.
    constexpr std::size_t overlap = STARTXREF_REACH + EOF_MARKER.size() + 2;
    std::vector<char> window(chunk + overlap);
    const std::uint64_t size = file.size();
    for (std::uint64_t base = 0; base < size; base += chunk) {
        const std::uint64_t start = base >= STARTXREF_REACH ? base - STARTXREF_REACH : 0;
        const std::size_t got = file.read_at(start, window.data(), window.size());
        const char* begin = window.data();
        const char* end = begin + got;
        for (const char* p = begin; p < end;) {
            const void* hit = ::memmem(p, static_cast<std::size_t>(end - p), EOF_MARKER.data(), EOF_MARKER.size());
            if (!hit)
                break;
            const char* h = static_cast<const char*>(hit);
            p = h + 1;
            const std::uint64_t at = start + static_cast<std::uint64_t>(h - begin);
            // Each hit is counted in the window whose own chunk holds it.
            if (at < base || at >= base + chunk)
                continue;
            // The look-back is cut at the window's start. For example, a hit 68 bytes into a
            // window searches the 64 bytes before it, and a hit 10 bytes into the first window
            // searches only those 10.
            const char* look = h - std::min<std::ptrdiff_t>(h - begin, STARTXREF_REACH);
            if (!::memmem(look, static_cast<std::size_t>(h - look), STARTXREF.data(), STARTXREF.size()))
                continue;
            std::uint64_t after = at + EOF_MARKER.size();
            if (after > size)
                continue;
            // Both ends go into boundaries. For "%%EOF\r\n" found at offset 100, that is 105 and
            // 107, and only 107 goes into ends. A marker at the very end of the file gives the
            // same value twice.
            result.boundaries.insert(after);
            const char* q = h + EOF_MARKER.size();
            if (q < end && *q == '\r') {
                ++after, ++q;
                if (q < end && *q == '\n')
                    ++after;
            } else if (q < end && *q == '\n') {
                ++after;
            }
            result.boundaries.insert(after);
            result.ends.push_back(after);
        }
    }
    std::sort(result.ends.begin(), result.ends.end());
    result.ends.erase(std::unique(result.ends.begin(), result.ends.end()), result.ends.end());
    return result;
}

OpenedRevision open_revision(const InputFile& file, std::uint64_t length, bool allow_repair) {
    OpenedRevision rev;
    // Clamps the length to the file, so asking for more bytes than exist opens the whole file.
    rev.end = std::min<std::uint64_t>(length, file.size());
    auto attempt = [&](bool recovery) {
        auto q = std::make_unique<QPDF>();
        q->setSuppressWarnings(true);
        q->setAttemptRecovery(recovery);
        try {
            // qpdf sees only the first rev.end bytes, as if the file ended there.
            q->processInputSource(qpdf_source(file, rev.end), qpdf_password(file));
        } catch (const QPDFExc& e) {
            // A password the document does not need (an owner password only
            // protects it) is no reason not to read it.
            if (e.getErrorCode() != qpdf_e_password || !file.password())
                throw;
            // Retries without a password. If the document opens that way, the given password was
            // not needed. If it still asks for one, the given password is the wrong one.
            q = std::make_unique<QPDF>();
            q->setSuppressWarnings(true);
            q->setAttemptRecovery(recovery);
            try {
                q->processInputSource(qpdf_source(file, rev.end), nullptr);
            } catch (const QPDFExc& again) {
                if (again.getErrorCode() == qpdf_e_password)
                    throw Error(ErrorKind::DocumentPasswordWrong, "The password given for the document does not open it");
                throw;
            }
        }
        // qpdf warns where it guessed; a file read by guessing may read
        // differently elsewhere, so it counts as repaired. A /Size below
        // the highest object is a harmless miscount.
        bool guessed = false;
        // rfind with position 0 tests for a prefix. Any warning that does not start with "reported
        // number of objects" counts as a guess.
        for (const QPDFExc& w : q->getWarnings())
            if (w.getMessageDetail().rfind("reported number of objects", 0) != 0)
                guessed = true;
        // In the strict attempt any guess is fatal. In the recovery attempt guesses are accepted.
        if (!recovery && guessed)
            throw Error(ErrorKind::Damaged, "its cross-reference data is damaged");
        // The whole table, so that damage shows now and not later.
        const auto table = q->getXRefTable();
        rev.xref.reserve(table.size());
        // Only type 1 and type 2 entries carry data here. Any other type keeps an offset and index
        // of 0.
        for (const auto& [og, entry] : table) {
            XrefSlot slot;
            slot.type = entry.getType();
            if (slot.type == 1) {
                slot.offset = entry.getOffset();
            } else if (slot.type == 2) {
                slot.offset = entry.getObjStreamNumber();
                slot.index = entry.getObjStreamIndex();
            }
            rev.xref.add(og, slot);
        }
        rev.xref.finish();
        // rev.pdf is set only once an attempt has gone through completely.
        rev.pdf = std::move(q);
    };
    // Turns every failure into pdfsign::Error. A qpdf password error becomes NeedsPassword. Any
    // other qpdf error becomes Damaged, using its detail or else what(). An Error from attempt
    // keeps its kind, and any other std::exception becomes Damaged.
    auto readable = [&](auto&& action) {
        try {
            action();
        } catch (const QPDFExc& e) {
            if (e.getErrorCode() == qpdf_e_password)
                throw Error(ErrorKind::NeedsPassword, "The document is encrypted and needs a password to open");
            throw Error(ErrorKind::Damaged, e.getMessageDetail().empty() ? std::string(e.what()) : e.getMessageDetail());
        } catch (const Error&) {
            throw;
        } catch (const std::exception& e) {
            throw Error(ErrorKind::Damaged, e.what());
        }
    };
    try {
        readable([&] { attempt(false); });
        return rev;
    } catch (const Error& e) {
        // Password failures are never retried with recovery, since recovery cannot supply a
        // password.
        if (!allow_repair || e.kind() == ErrorKind::NeedsPassword || e.kind() == ErrorKind::DocumentPasswordWrong)
            throw;
    }
    // Drops anything the failed strict attempt added before it threw.
    rev.xref.clear();
    readable([&] { attempt(true); });
    rev.needed_repair = true;
    return rev;
}

// Returns true when neither revision has an entry, and false when only one does.
bool same_definition(const OpenedRevision& a, const OpenedRevision& b, QPDFObjGen og) {
    auto x = a.xref.find(og);
    auto y = b.xref.find(og);
    if (x == a.xref.end() || y == b.xref.end())
        return x == a.xref.end() && y == b.xref.end();
    if (!(x->second == y->second))
        return false;
    // Type 1 entries that are equal mean the same file offset. For type 2 the object stream itself
    // may have been rewritten, so its entry is compared too.
    if (x->second.type != 2)
        return true;
    // The object stream is looked up with generation 0. For example, object 12 is in stream 40 at
    // index 3 in both revisions, but stream 40 sits at offset 9000 in one and 15000 in the other,
    // so the result is false.
    const QPDFObjGen container(static_cast<int>(x->second.offset), 0);
    auto cx = a.xref.find(container);
    auto cy = b.xref.find(container);
    return cx != a.xref.end() && cy != b.xref.end() && cx->second == cy->second;
}

} // namespace pdfsign::verify
