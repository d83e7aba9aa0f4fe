// Plain POSIX file access for the signer: the input read in chunks through a
// read-only descriptor, and the output built in a temporary file beside its
// final path that only replaces that path once it is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace pdfsign {

/// The password that opens an encrypted document, as its user typed it
/// (UTF-8). Shared by every handle on that document; the bytes are wiped
/// when the last handle lets go. Null: none given.
using DocumentPassword = std::shared_ptr<const std::string>;
/// Takes `password` over (the argument is wiped).
DocumentPassword make_document_password(std::string& password);

/// A file opened read-only. Reads never move a shared position, so one
/// instance may serve several readers in turn.
class InputFile {
  public:
    /// Throws Error naming the path when the file cannot be opened or is not
    /// a regular file (a FIFO, a device, a folder): those are refused at
    /// once, never waited on.
    explicit InputFile(const std::filesystem::path& path);
    /// Takes over `fd`, a regular file open for reading (an unnamed scratch
    /// file, say); `description` stands in for the path in messages. Throws
    /// Error, closing `fd`, when it cannot be examined.
    InputFile(int fd, std::string description);
    /// Bytes already in memory, for callers that never touch the disk (the
    /// fuzz target, repaired copies of small inputs). `description` stands
    /// in for the path in messages.
    InputFile(std::shared_ptr<const std::string> bytes, std::string description);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    std::uint64_t size() const { return size_; }
    /// Reads up to `length` bytes at `offset`; returns how many were read
    /// (fewer only at the end of the file). Throws Error on an I/O error.
    std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t length) const;
    /// Reads [offset, offset+length) clipped to the file.
    std::string read_string(std::uint64_t offset, std::size_t length) const;
    /// Throws Error("The input file changed while it was being read") when
    /// the file is no longer what was opened: another size, modification or
    /// change time, or another file under its path. Whatever was read from
    /// this instance before the call is then not one version of the file.
    void check_unchanged() const;
    /// -1 for bytes in memory.
    int descriptor() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }
    /// The bytes of an in-memory input; null for a file.
    const std::shared_ptr<const std::string>& memory() const { return memory_; }
    /// A second handle on the same open file (or the same bytes), with a
    /// lifetime of its own. Throws Error when no descriptor is left.
    std::unique_ptr<InputFile> duplicate() const;

    /// The password that opens this document when it is encrypted; handed
    /// on to duplicates. Null: none.
    void set_password(DocumentPassword password) { password_ = std::move(password); }
    const DocumentPassword& password() const { return password_; }

  private:
    InputFile() = default;
    void take_snapshot(); // size and identity as opened

    std::filesystem::path path_;
    bool named_ = false; // path_ is a real path that check_unchanged() may look up
    std::shared_ptr<const std::string> memory_;
    DocumentPassword password_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    struct Identity {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;
        bool operator==(const Identity&) const = default;
    } opened_;
};

/// Removes every temporary output file that has not been committed yet. For a
/// process that must end at once while signing runs are still going (the
/// user closed the window, a signal arrived): their half-written files would
/// otherwise stay in the user's folder. Safe to call from any thread and from
/// a signal handler.
void remove_pending_temp_outputs() noexcept;

/// Makes SIGTERM, SIGINT and SIGHUP remove pending temporary outputs before
/// the process ends by the same signal, as it would have without this.
void remove_temp_outputs_on_signals();

/// A new file in `folder` that has no name at any moment, so that nothing is
/// left behind however the process ends (O_TMPFILE; elsewhere created and
/// unlinked at once). For scratch copies of the user's document. Returns a
/// read-write descriptor the caller owns. Throws Error naming the folder.
int create_unnamed_file(const std::filesystem::path& folder);

/// The output built beside its final path. On Linux the file has no name
/// until commit() (O_TMPFILE), so a run that is killed leaves nothing behind;
/// elsewhere (or on file systems without it) it is ".quillora-XXXXXX.tmp",
/// locked while it lives, removed on failure and on the signals above, and
/// removed by a later run into the same folder if a power cut or SIGKILL
/// left it. commit() flushes it to disk, renames it over `final_path` and
/// flushes the folder; until then `final_path` is untouched.
class TempOutput {
  public:
    /// Throws Error when the folder cannot take a new file.
    explicit TempOutput(const std::filesystem::path& final_path);
    ~TempOutput();
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;

    /// Appends at the end.
    void append(const void* data, std::size_t length);
    void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }
    std::uint64_t size() const { return size_; }

    /// fsync of the data. Separate from commit() so a check can run between.
    /// Large outputs have most of their bytes on the disk already: append()
    /// starts the write-back of every few megabytes as they come.
    void flush_to_disk();
    /// What has been written so far, read through the file itself (it may
    /// have no name to open it by).
    std::unique_ptr<InputFile> reader() const;
    /// The password the readers above open the output with (it keeps the
    /// input's encryption).
    void set_password(DocumentPassword password) { password_ = std::move(password); }
    /// Names the file, closes it and renames it over the final path, then
    /// flushes the folder. Throws Error, leaving nothing behind.
    void commit();

  private:
    void discard() noexcept;

    std::filesystem::path final_path_;
    int dir_fd_ = -1;
    int fd_ = -1;
    std::string temp_name_; // in dir_fd_; empty while the file has no name
    int pending_slot_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t writeback_from_ = 0; // bytes before this are on their way to the disk
    DocumentPassword password_;
    bool committed_ = false;
};

/// Copies [0, length) of `in` to the end of `out` in chunks, calling
/// `observe(data, n)` on every chunk (used to hash while copying).
template <typename Observer>
void copy_prefix(const InputFile& in, std::uint64_t length, TempOutput& out, Observer&& observe);

namespace detail {
inline constexpr std::size_t COPY_CHUNK = std::size_t{1} << 20;
}

} // namespace pdfsign

#include <algorithm>
#include <vector>

template <typename Observer>
void pdfsign::copy_prefix(const InputFile& in, std::uint64_t length, TempOutput& out,
                          Observer&& observe) {
    // No bigger than the input: zeroing a whole chunk for a small file costs
    // more than copying it.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(detail::COPY_CHUNK, length))));
    std::uint64_t offset = 0;
    while (offset < length) {
        const auto want = static_cast<std::size_t>(
            std::min<std::uint64_t>(buffer.size(), length - offset));
        const std::size_t got = in.read_at(offset, buffer.data(), want);
        if (got == 0)
            break;
        observe(buffer.data(), got);
        out.append(buffer.data(), got);
        offset += got;
    }
}
