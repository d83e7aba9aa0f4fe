/*
 * Opens inputs read-only through a descriptor or wraps bytes already in memory, and builds each
 * output in a hidden temporary file beside its destination that replaces it only through the
 * rename in commit. Reads use pread at explicit offsets, so no file position is shared between an
 * InputFile and its duplicates. Every TempOutput puts its temporary path into one process-wide set
 * at creation and takes it out at commit or destruction, and remove_pending_temp_outputs unlinks
 * whatever is still listed. The order the code expects is append, then flush_to_disk, then commit.
 */
#include "pdfsign/files.h"

#include "pdfsign/ossl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pdfsign {

namespace {

// Builds "<what> <path>: <system reason>"; callers pass errno saved before any later call such as
// close could overwrite it.
std::string errno_text(const std::string& what, const std::filesystem::path& path, int err) {
    return what + " " + path.string() + ": " + std::strerror(err);
}

// Temporary outputs not yet committed, so that an early exit can remove them.
std::mutex pending_mutex;
// Keyed by the path as a string, so the same name registered twice is held once.
std::set<std::string>& pending_outputs() {
    static auto* paths = new std::set<std::string>(); // never destroyed: used during exit
    return *paths;
}

void register_pending(const std::filesystem::path& path) {
    std::lock_guard lock(pending_mutex);
    pending_outputs().insert(path.string());
}

// Swallows every exception so that the TempOutput destructor and commit, which call it, cannot
// throw from here.
void unregister_pending(const std::filesystem::path& path) noexcept {
    try {
        std::lock_guard lock(pending_mutex);
        pending_outputs().erase(path.string());
    } catch (...) {
    }
}

} // namespace

// Holds the mutex throughout, so no TempOutput can register or unregister midway; unlink failures
// are ignored. A TempOutput whose file goes here later finds no file to unlink in its destructor.
void remove_pending_temp_outputs() noexcept {
    try {
        std::lock_guard lock(pending_mutex);
        for (const auto& path : pending_outputs())
            ::unlink(path.c_str());
        pending_outputs().clear();
    } catch (...) {
    }
}

// The size is taken once from fstat; read_string clips to it, so growth of the file after opening
// is not seen.
InputFile::InputFile(const std::filesystem::path& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        throw Error(ErrorKind::FileUnreadable, errno_text("Cannot open", path, errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        const int err = errno;
        ::close(fd_);
        throw Error(ErrorKind::FileUnreadable, errno_text("Cannot read", path, err));
    }
    // Directories, pipes and devices are refused, since size_ comes from st_size.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd_);
        throw Error(ErrorKind::FileUnreadable, "Not a regular file: " + path.string());
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

// A null pointer becomes an empty string, so memory_ is never null here and read_at always takes
// its in-memory branch for this instance.
InputFile::InputFile(std::shared_ptr<const std::string> bytes, std::string description)
    : path_(std::move(description)), memory_(std::move(bytes)) {
    if (!memory_)
        memory_ = std::make_shared<const std::string>();
    size_ = memory_->size();
}

InputFile::~InputFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

// The copy shares the in-memory bytes through the shared_ptr; for a file, F_DUPFD_CLOEXEC gives a
// new descriptor on the same open file with close-on-exec set, and pread keeps the two handles
// from disturbing each other.
std::unique_ptr<InputFile> InputFile::duplicate() const {
    std::unique_ptr<InputFile> copy(new InputFile());
    copy->path_ = path_;
    copy->memory_ = memory_;
    copy->size_ = size_;
    if (fd_ >= 0) {
        copy->fd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        if (copy->fd_ < 0)
            throw Error(ErrorKind::FileUnreadable, errno_text("Cannot open", path_, errno));
    }
    return copy;
}

std::size_t InputFile::read_at(std::uint64_t offset, void* buffer, std::size_t length) const {
    auto* out = static_cast<char*>(buffer);
    if (memory_) {
        if (offset >= size_)
            return 0;
        // With size_ 100, offset 90 and length 20, ten bytes are copied and 10 is returned.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
        std::memcpy(out, memory_->data() + offset, n);
        return n;
    }
    std::size_t done = 0;
    // pread may return fewer bytes than asked; the loop keeps going until length is met, a read
    // returns 0 at end of file, or an error other than EINTR throws.
    while (done < length) {
        const ssize_t n = ::pread(fd_, out + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw Error(ErrorKind::FileUnreadable, errno_text("Cannot read", path_, errno));
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::string InputFile::read_string(std::uint64_t offset, std::size_t length) const {
    if (offset >= size_)
        return {};
    length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
    std::string s(length, '\0');
    // The resize drops the tail when the file turned out shorter than size_ says.
    s.resize(read_at(offset, s.data(), length));
    return s;
}

TempOutput::TempOutput(const std::filesystem::path& final_path) : final_path_(final_path) {
    std::filesystem::path folder = final_path.parent_path();
    if (folder.empty())
        folder = ".";
    // The leading dot hides the half-written file from file pickers; the
    // random part keeps overlapping runs on the same output apart.
    std::string name = ".";
    // For "out/signed.pdf" the pattern is "out/.signed.pdf.XXXXXX.tmp"; mkstemps with suffix
    // length 4 fills the six X in front of ".tmp".
    name.append(final_path.filename().string()).append(".XXXXXX.tmp");
    std::string pattern = (folder / name).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    fd_ = ::mkstemps(buf.data(), 4);
    if (fd_ < 0)
        throw Error(ErrorKind::OutputUnwritable, errno_text("Cannot create a file in", folder, errno));
    // buf now holds the name mkstemps actually created.
    temp_path_ = buf.data();
    // Registered straight after creation, so an exit from here on removes the file.
    register_pending(temp_path_);
    ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
    // mkstemp gives 0600; a signed document is an ordinary document, so it
    // gets the mode of the file it replaces or the usual 0644.
    struct stat st {};
    // Keeps all permission and special bits of an existing destination; if stat fails, as when the
    // destination does not exist yet, 0644 is used. fchmod is not subject to the umask.
    const mode_t mode = (::stat(final_path.c_str(), &st) == 0) ? (st.st_mode & 07777) : 0644;
    ::fchmod(fd_, mode);
}

TempOutput::~TempOutput() {
    if (fd_ >= 0)
        ::close(fd_);
    // Only an uncommitted file is unlinked; after commit temp_path_ names the destination, which
    // must stay.
    if (!committed_ && !temp_path_.empty()) {
        ::unlink(temp_path_.c_str());
        unregister_pending(temp_path_);
    }
}

void TempOutput::append(const void* data, std::size_t length) {
    const auto* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < length) {
        // Writes at size_ instead of a file position; size_ grows only once the whole length is
        // written, so a throw midway leaves size_ at the old end.
        const ssize_t n = ::pwrite(fd_, p + done, length - done, static_cast<off_t>(size_ + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw Error(ErrorKind::OutputUnwritable, errno_text("Cannot write", temp_path_, errno));
        }
        done += static_cast<std::size_t>(n);
    }
    size_ += length;
}

void TempOutput::flush_to_disk() {
#ifdef F_FULLFSYNC
    // macOS: fsync() stops at the drive's cache; F_FULLFSYNC goes through it.
    if (::fcntl(fd_, F_FULLFSYNC) == 0)
        return;
#endif
    // Reached when F_FULLFSYNC is absent or fails.
    if (::fsync(fd_) != 0)
        throw Error(ErrorKind::OutputUnwritable, errno_text("Cannot write", temp_path_, errno));
}

void TempOutput::commit() {
    // Closing first makes write errors the system reports at close surface before the rename; fd_
    // becomes -1 either way so the destructor does not close again.
    if (::close(fd_) != 0) {
        fd_ = -1;
        throw Error(ErrorKind::OutputUnwritable, errno_text("Cannot write", temp_path_, errno));
    }
    fd_ = -1;
    // If the rename fails, committed_ stays false, the destructor unlinks the temporary file, and
    // the destination keeps its old contents.
    if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0)
        throw Error(ErrorKind::OutputUnwritable, errno_text("Cannot write", final_path_, errno));
    committed_ = true;
    unregister_pending(temp_path_);
    // The rename itself lives in the folder: flush it too, or a crash right
    // after could bring back the old file.
    std::filesystem::path folder = final_path_.parent_path();
    if (folder.empty())
        folder = ".";
    // Flushing the folder is best effort: failing to open or fsync it is ignored, as the rename
    // has already happened.
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

} // namespace pdfsign
