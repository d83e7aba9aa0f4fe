/*
 * Reads a document from a file descriptor (opened by path or handed in) or from shared bytes in
 * memory. Opening a descriptor records a snapshot of device, inode, size and modification and
 * change times, and check_unchanged later compares against it, throwing if anything moved. Reads
 * are positional, through pread or memcpy, so duplicate() copies can read without disturbing each
 * other. make_document_password moves a password into a shared owner whose deleter calls
 * secure_wipe.
 */
#include "pdfsign/output/files.h"

#include "pdfsign/crypto/ossl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pdfsign {

namespace {

// Builds messages such as "Cannot open a.pdf: No such file or directory" from a saved errno.
std::string errno_text(const std::string& what, const std::filesystem::path& path, int err) {
    return what + " " + path.string() + ": " + std::strerror(err);
}

} // namespace

InputFile::InputFile(const std::filesystem::path& path) : path_(path), named_(true) {
    // Non-blocking so that a FIFO without a writer (or a device) is refused
    // below instead of hanging the open; it makes no difference to a
    // regular file.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd_ < 0)
        throw Error(ErrorKind::FileUnreadable, errno_text("Cannot open", path, errno));
    take_snapshot();
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

// Takes over `fd`: take_snapshot closes it on failure, and the destructor closes it otherwise.
InputFile::InputFile(int fd, std::string description) : path_(std::move(description)), fd_(fd) {
    take_snapshot();
}

namespace {
struct timespec modified_time(const struct stat& st) {
#ifdef __APPLE__
    return st.st_mtimespec;
#else
    return st.st_mtim;
#endif
}
struct timespec changed_time(const struct stat& st) {
#ifdef __APPLE__
    return st.st_ctimespec;
#else
    return st.st_ctim;
#endif
}
} // namespace

void InputFile::take_snapshot() {
    struct stat st {};
    // The constructor is still running when this throws, so the destructor will not run; the
    // descriptor is closed here and set to -1 instead.
    if (::fstat(fd_, &st) != 0) {
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        throw Error(ErrorKind::FileUnreadable, errno_text("Cannot read", path_, err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw Error(ErrorKind::FileUnreadable, "Not a regular file: " + path_.string());
    }
    // Clears O_NONBLOCK only after the regular-file check, so later reads block normally.
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK))
        ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    size_ = static_cast<std::uint64_t>(st.st_size);
    const struct timespec m = modified_time(st), c = changed_time(st);
    opened_ = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), size_,
               static_cast<std::int64_t>(m.tv_sec), static_cast<std::int64_t>(m.tv_nsec),
               static_cast<std::int64_t>(c.tv_sec), static_cast<std::int64_t>(c.tv_nsec)};
}

void InputFile::check_unchanged() const {
    if (fd_ < 0)
        return; // bytes in memory cannot change
    // The open file: a write in place moves its times even when the size
    // stays. Its path: a rename over it leaves our descriptor on the old file.
    struct stat st {};
    bool same = ::fstat(fd_, &st) == 0;
    if (same) {
        const struct timespec m = modified_time(st), c = changed_time(st);
        const Identity now = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                              static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(m.tv_sec),
                              static_cast<std::int64_t>(m.tv_nsec), static_cast<std::int64_t>(c.tv_sec),
                              static_cast<std::int64_t>(c.tv_nsec)};
        // Any differing field counts as a change, for example the same size with a newer
        // modification time.
        same = now == opened_;
    }
    // Only for path-opened files: a stat of the path must still reach the same device and inode.
    if (same && named_) {
        struct stat at_path {};
        same = ::stat(path_.c_str(), &at_path) == 0 &&
               static_cast<std::uint64_t>(at_path.st_dev) == opened_.device &&
               static_cast<std::uint64_t>(at_path.st_ino) == opened_.inode;
    }
    if (!same)
        throw Error("The input file changed while it was being read");
}

InputFile::InputFile(std::shared_ptr<const std::string> bytes, std::string description)
    : path_(std::move(description)), memory_(std::move(bytes)) {
    // A null buffer becomes an empty string, so size_ is 0 and every read returns nothing.
    if (!memory_)
        memory_ = std::make_shared<const std::string>();
    size_ = memory_->size();
}

InputFile::~InputFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

DocumentPassword make_document_password(std::string& password) {
    auto owned = std::shared_ptr<std::string>(new std::string(std::move(password)), [](std::string* p) {
        secure_wipe(*p);
        delete p;
    });
    // The caller's moved-from string is passed to secure_wipe as well.
    secure_wipe(password);
    return owned;
}

std::unique_ptr<InputFile> InputFile::duplicate() const {
    std::unique_ptr<InputFile> copy(new InputFile());
    copy->path_ = path_;
    copy->named_ = named_;
    copy->memory_ = memory_;
    copy->size_ = size_;
    copy->opened_ = opened_;
    copy->password_ = password_;
    if (fd_ >= 0) {
        // The copy gets its own descriptor, closed by its own destructor, and it stays
        // close-on-exec.
        copy->fd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        if (copy->fd_ < 0)
            throw Error(ErrorKind::FileUnreadable, errno_text("Cannot open", path_, errno));
    }
    return copy;
}

std::size_t InputFile::read_at(std::uint64_t offset, void* buffer, std::size_t length) const {
    auto* out = static_cast<char*>(buffer);
    if (memory_) {
        // With size 100, offset 90 and length 20, ten bytes are copied; an offset of 100 or more
        // copies none.
        if (offset >= size_)
            return 0;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
        std::memcpy(out, memory_->data() + offset, n);
        return n;
    }
    std::size_t done = 0;
    // Loops over short reads and retries after EINTR; a zero return means end of file, so fewer
    // than `length` bytes may come back.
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
    // Clamped to the snapshot size, then trimmed to what was actually read in case the file is now
    // shorter.
    length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
    std::string s(length, '\0');
    s.resize(read_at(offset, s.data(), length));
    return s;
}

} // namespace pdfsign
