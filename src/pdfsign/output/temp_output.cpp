// Files that must never be seen half-written: the output before its rename,
// and scratch copies of the user's document.
//
// The hard cases are the ones where no destructor runs: a signal, SIGKILL, a
// power cut. On Linux the output is written with no name at all (O_TMPFILE)
// and linked into the folder only once it is complete and checked. Where
// that is not available it gets a short fixed-pattern name and holds a shared
// flock while it lives; the pending table below lets a signal handler remove
// it, and a later run into the same folder removes any such file whose lock
// nobody holds any more.
#include "pdfsign/output/files.h"

#include "pdfsign/crypto/ossl.h"

#include <openssl/rand.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <signal.h>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pdfsign {

namespace {

std::string errno_text(const std::string& what, const std::filesystem::path& path, int err) {
    return what + " " + path.string() + ": " + std::strerror(err);
}

constexpr std::string_view TEMP_PREFIX = ".quillora-";
constexpr std::string_view TEMP_SUFFIX = ".tmp";
constexpr std::size_t TEMP_RANDOM = 8;

bool is_temp_name(std::string_view name) {
    if (name.size() != TEMP_PREFIX.size() + TEMP_RANDOM + TEMP_SUFFIX.size() ||
        name.substr(0, TEMP_PREFIX.size()) != TEMP_PREFIX ||
        name.substr(name.size() - TEMP_SUFFIX.size()) != TEMP_SUFFIX)
        return false;
    for (const char c : name.substr(TEMP_PREFIX.size(), TEMP_RANDOM))
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

std::string random_temp_name() {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::array<unsigned char, TEMP_RANDOM> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw Error(ErrorKind::OutputUnwritable, "Cannot make a temporary file name: no random bytes");
    std::string name(TEMP_PREFIX);
    for (const unsigned char b : bytes)
        name += alphabet[b % 36];
    name += TEMP_SUFFIX;
    return name;
}

// Named temporary files not yet committed, readable from a signal handler:
// fixed slots, no allocation, no lock. A slot goes free -> filling -> live
// -> free; remove_pending_temp_outputs() takes live slots to "gone" for good,
// since it only runs when the process is ending.
enum SlotState : int { FREE = 0, FILLING = 1, LIVE = 2, GONE = 3 };
struct PendingSlot {
    std::atomic<int> state{FREE};
    int dir_fd = -1;
    char name[64] = {};
};
std::array<PendingSlot, 64> pending_slots;

int register_pending(int dir_fd, const std::string& name) noexcept {
    if (name.size() >= sizeof(PendingSlot::name))
        return -1;
    for (std::size_t i = 0; i < pending_slots.size(); ++i) {
        PendingSlot& slot = pending_slots[i];
        int expected = FREE;
        if (!slot.state.compare_exchange_strong(expected, FILLING))
            continue;
        slot.dir_fd = dir_fd;
        std::memcpy(slot.name, name.c_str(), name.size() + 1);
        slot.state.store(LIVE);
        return static_cast<int>(i);
    }
    return -1; // more runs at once than slots: the file is still removed on ordinary failures
}

void unregister_pending(int index) noexcept {
    if (index < 0)
        return;
    int expected = LIVE;
    pending_slots[static_cast<std::size_t>(index)].state.compare_exchange_strong(expected, FREE);
}

void remove_on_signal(int sig) {
    remove_pending_temp_outputs();
    // End the way the signal would have ended the process: it is delivered
    // again, with its default action, once this handler returns.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
    ::raise(sig);
}

// Removes leftovers of runs that died without cleaning up: temporary names
// of ours whose lock is free. A live run holds its lock until the rename.
void sweep_leftovers(int dir_fd) noexcept {
    const int list_fd = ::dup(dir_fd);
    if (list_fd < 0)
        return;
    DIR* dir = ::fdopendir(list_fd);
    if (!dir) {
        ::close(list_fd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (!is_temp_name(entry->d_name))
            continue;
        const int fd = ::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(dir_fd, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

} // namespace

void remove_pending_temp_outputs() noexcept {
    for (PendingSlot& slot : pending_slots) {
        int expected = LIVE;
        if (slot.state.compare_exchange_strong(expected, GONE))
            ::unlinkat(slot.dir_fd, slot.name, 0);
    }
}

void remove_temp_outputs_on_signals() {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue; // ignored on purpose (nohup): leave it so
        struct sigaction action {};
        action.sa_handler = remove_on_signal;
        sigemptyset(&action.sa_mask);
        ::sigaction(sig, &action, nullptr);
    }
}

namespace {

// An unnamed file in the folder; -1 where the file system has no O_TMPFILE.
int open_unnamed(int dir_fd, const std::filesystem::path& folder) {
#ifdef O_TMPFILE
    const int fd = ::openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        throw Error(ErrorKind::OutputUnwritable, errno_text("Cannot create a file in", folder, errno));
    return fd;
#else
    (void)dir_fd;
    (void)folder;
    return -1;
#endif
}

// A new file of ours under a fresh temporary name, listed for removal on a
// signal from before it exists (so a signal finds the name from the moment
// there is a file to it). Sets `name` and `slot`; the caller unlists it.
int create_listed(int dir_fd, const std::filesystem::path& folder, std::string& name, int& slot) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = random_temp_name();
        slot = register_pending(dir_fd, name);
        const int fd = ::openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        const int err = errno;
        unregister_pending(slot);
        slot = -1;
        name.clear();
        if (err != EEXIST)
            throw Error(ErrorKind::OutputUnwritable, errno_text("Cannot create a file in", folder, err));
    }
    throw Error(ErrorKind::OutputUnwritable, "Cannot create a file in " + folder.string() + ": no free temporary name");
}

} // namespace

int create_unnamed_file(const std::filesystem::path& folder) {
    const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0)
        throw Error(ErrorKind::OutputUnwritable, errno_text("Cannot create a file in", folder, errno));
    try {
        int fd = open_unnamed(dir_fd, folder);
        if (fd < 0) {
            // Not every file system has O_TMPFILE: a name removed at once.
            std::string name;
            int slot = -1;
            fd = create_listed(dir_fd, folder, name, slot);
            ::unlinkat(dir_fd, name.c_str(), 0);
            unregister_pending(slot);
        }
        ::close(dir_fd);
        return fd;
    } catch (...) {
        ::close(dir_fd);
        throw;
    }
}

TempOutput::TempOutput(const std::filesystem::path& final_path) : final_path_(final_path) {
    const std::filesystem::path folder = folder_of(final_path);
    dir_fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0)
        throw Error(ErrorKind::OutputUnwritable, errno_text("Cannot create a file in", folder, errno));
    sweep_leftovers(dir_fd_);
    try {
        fd_ = open_unnamed(dir_fd_, folder);
        if (fd_ >= 0)
            ::flock(fd_, LOCK_SH | LOCK_NB);
        for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
            fd_ = create_listed(dir_fd_, folder, temp_name_, pending_slot_);
            // Shared, so that the second lock taken at commit() never waits
            // on this one; a sweep's exclusive lock fails while either is
            // held. A sweep that came between the create and the lock has
            // removed the name: start again with another.
            ::flock(fd_, LOCK_SH | LOCK_NB);
            struct stat mine {}, named {};
            if (::fstat(fd_, &mine) != 0 ||
                ::fstatat(dir_fd_, temp_name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                mine.st_ino != named.st_ino || mine.st_dev != named.st_dev) {
                ::close(fd_);
                fd_ = -1;
                unregister_pending(pending_slot_);
                pending_slot_ = -1;
                temp_name_.clear();
            }
        }
        if (fd_ < 0)
            throw Error(ErrorKind::OutputUnwritable, "Cannot create a file in " + folder.string() + ": no free temporary name");
        // A new file gets 0600; a signed document is an ordinary document, so
        // it gets the mode of the file it replaces or the usual 0644.
        struct stat st {};
        const mode_t mode = (::stat(final_path.c_str(), &st) == 0) ? (st.st_mode & 07777) : 0644;
        ::fchmod(fd_, mode);
    } catch (...) {
        discard();
        throw;
    }
}

TempOutput::~TempOutput() {
    if (!committed_)
        discard();
}

void TempOutput::discard() noexcept {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!temp_name_.empty())
        ::unlinkat(dir_fd_, temp_name_.c_str(), 0);
    unregister_pending(pending_slot_);
    pending_slot_ = -1;
    temp_name_.clear();
    if (dir_fd_ >= 0)
        ::close(dir_fd_);
    dir_fd_ = -1;
}

void TempOutput::append(const void* data, std::size_t length) {
    const auto* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(fd_, p + done, length - done, static_cast<off_t>(size_ + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw Error(ErrorKind::OutputUnwritable, errno_text("Cannot write", final_path_, errno));
        }
        done += static_cast<std::size_t>(n);
    }
    size_ += length;
#ifdef SYNC_FILE_RANGE_WRITE
    // Start the disk writing what has piled up, without waiting for it: the
    // copy goes on meanwhile, and the fsync at the end finds little left.
    // Without this, a large output waits for all its bytes at the end.
    constexpr std::uint64_t WRITEBACK_STEP = std::uint64_t{8} << 20;
    if (size_ - writeback_from_ >= WRITEBACK_STEP) {
        (void)::sync_file_range(fd_, static_cast<off_t>(writeback_from_),
                                static_cast<off_t>(size_ - writeback_from_), SYNC_FILE_RANGE_WRITE);
        writeback_from_ = size_;
    }
#endif
}

void TempOutput::flush_to_disk() {
#ifdef F_FULLFSYNC
    // macOS: fsync() stops at the drive's cache; F_FULLFSYNC goes through it.
    if (::fcntl(fd_, F_FULLFSYNC) == 0)
        return;
#endif
    if (::fsync(fd_) != 0)
        throw Error(ErrorKind::OutputUnwritable, errno_text("Cannot write", final_path_, errno));
}

std::unique_ptr<InputFile> TempOutput::reader() const {
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        throw Error(ErrorKind::OutputUnwritable, errno_text("Cannot read back", final_path_, errno));
    auto file = std::make_unique<InputFile>(fd, final_path_.string());
    file->set_password(password_);
    return file;
}

void TempOutput::commit() {
    const std::string final_name = final_path_.filename().string();
#ifdef O_TMPFILE
    if (temp_name_.empty()) {
        // Unnamed until now: give it a temporary name first, since a link
        // cannot replace an existing output the way a rename does.
        const std::string proc_path = "/proc/self/fd/" + std::to_string(fd_);
        for (int attempt = 0; temp_name_.empty() && attempt < 100; ++attempt) {
            std::string name = random_temp_name();
            pending_slot_ = register_pending(dir_fd_, name); // before the name exists, as above
            if (::linkat(AT_FDCWD, proc_path.c_str(), dir_fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
                ::linkat(fd_, "", dir_fd_, name.c_str(), AT_EMPTY_PATH) == 0) {
                temp_name_ = std::move(name);
                continue;
            }
            const int err = errno;
            unregister_pending(pending_slot_);
            pending_slot_ = -1;
            if (err != EEXIST)
                throw Error(ErrorKind::OutputUnwritable, errno_text("Cannot write", final_path_, err));
        }
        if (temp_name_.empty())
            throw Error(ErrorKind::OutputUnwritable, "Cannot write " + final_path_.string() + ": no free temporary name");
    }
#endif
    // close() is where some file systems report a failed write, so it comes
    // before the rename. A second lock keeps a sweep off the named file
    // while the first one goes with the descriptor.
    const int lock_fd = ::openat(dir_fd_, temp_name_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (lock_fd >= 0)
        ::flock(lock_fd, LOCK_SH | LOCK_NB);
    const int closed = ::close(fd_);
    const int close_errno = errno;
    fd_ = -1;
    int renamed = -1, rename_errno = 0;
    if (closed == 0) {
        renamed = ::renameat(dir_fd_, temp_name_.c_str(), dir_fd_, final_name.c_str());
        rename_errno = errno;
    }
    if (lock_fd >= 0)
        ::close(lock_fd);
    if (closed != 0)
        throw Error(ErrorKind::OutputUnwritable, errno_text("Cannot write", final_path_, close_errno));
    if (renamed != 0)
        throw Error(ErrorKind::OutputUnwritable, errno_text("Cannot write", final_path_, rename_errno));
    committed_ = true;
    unregister_pending(pending_slot_);
    pending_slot_ = -1;
    temp_name_.clear();
    // The rename itself lives in the folder: flush it too, or a crash right
    // after could bring back the old file.
    ::fsync(dir_fd_);
    ::close(dir_fd_);
    dir_fd_ = -1;
}

} // namespace pdfsign
