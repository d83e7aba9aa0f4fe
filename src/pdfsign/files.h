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

/// A file opened read-only. Reads never move a shared position, so one
/// instance may serve several readers in turn.
class InputFile {
  public:
    /// Throws Error naming the path when the file cannot be opened.
    explicit InputFile(const std::filesystem::path& path);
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
    /// -1 for bytes in memory.
    int descriptor() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }
    /// The bytes of an in-memory input; null for a file.
    const std::shared_ptr<const std::string>& memory() const { return memory_; }
    /// A second handle on the same open file (or the same bytes), with a
    /// lifetime of its own. Throws Error when no descriptor is left.
    std::unique_ptr<InputFile> duplicate() const;

  private:
    InputFile() = default;

    std::filesystem::path path_;
    std::shared_ptr<const std::string> memory_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

/// Removes every temporary output file that has not been committed yet. For a
/// process that must end at once while signing runs are still going (the
/// user closed the window): their half-written files would otherwise stay in
/// the user's folder. Safe to call from any thread.
void remove_pending_temp_outputs() noexcept;

/// A new file in the folder of `final_path`, named ".<name>.XXXXXX.tmp".
/// commit() flushes it to disk, renames it over `final_path` and flushes the
/// folder; until then `final_path` is untouched. Destroying an uncommitted
/// instance removes the temporary file.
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
    const std::filesystem::path& temp_path() const { return temp_path_; }

    /// fsync of the data. Separate from commit() so a check can run between.
    void flush_to_disk();
    /// Renames over the final path and flushes the folder. Throws Error.
    void commit();

  private:
    std::filesystem::path final_path_;
    std::filesystem::path temp_path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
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
