/* Preloaded into a process under test to make the file system fail in ways
 * a real disk does but tmpfs never does. Driven by the environment:
 *   QUILLORA_FAULT_DIR  the folder whose files are affected
 *   QUILLORA_FAULT      a comma-separated list of
 *                         no_tmpfile  opening with O_TMPFILE fails (EOPNOTSUPP),
 *                                     as on file systems without it
 *                         fsync       fsync/fdatasync of a file written there fail (EIO)
 *                         close       close of a file written there closes it but
 *                                     reports EIO, as NFS does for a lost write
 *                         pause       the first write there that reaches
 *                                     QUILLORA_FAULT_PAUSE_AT bytes into its file
 *                                     stops the process (SIGSTOP), so a test acts
 *                                     at that exact moment however fast the disk
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int wants(const char* fault) {
    const char* list = getenv("QUILLORA_FAULT");
    if (!list)
        return 0;
    const size_t n = strlen(fault);
    for (const char* p = list; (p = strstr(p, fault)) != NULL; p += n)
        if ((p == list || p[-1] == ',') && (p[n] == '\0' || p[n] == ','))
            return 1;
    return 0;
}

/* Whether `fd` is open for writing on a file inside QUILLORA_FAULT_DIR. */
static int affected(int fd) {
    const char* dir = getenv("QUILLORA_FAULT_DIR");
    if (!dir)
        return 0;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
        return 0;
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t len = readlink(link, target, sizeof target - 1);
    if (len <= 0)
        return 0;
    target[len] = '\0';
    const size_t n = strlen(dir);
    return strncmp(target, dir, n) == 0 && target[n] == '/';
}

static int refuse_tmpfile(int flags) {
#ifdef O_TMPFILE
    if ((flags & O_TMPFILE) == O_TMPFILE && wants("no_tmpfile")) {
        errno = EOPNOTSUPP;
        return 1;
    }
#endif
    return 0;
}

#define FORWARD_OPEN(name, ...)                                                   \
    static int (*next)() = NULL;                                                   \
    if (!next)                                                                     \
        next = (int (*)())dlsym(RTLD_NEXT, name);                                  \
    return next(__VA_ARGS__)

/* The open family: the mode is read only when one was passed. */
#define INTERPOSE_OPEN(name, params, ...)                                         \
    int name params {                                                              \
        mode_t mode = 0;                                                           \
        if (flags & (O_CREAT | __O_TMPFILE)) {                                     \
            va_list ap;                                                            \
            va_start(ap, flags);                                                   \
            mode = va_arg(ap, mode_t);                                             \
            va_end(ap);                                                            \
        }                                                                          \
        if (refuse_tmpfile(flags))                                                 \
            return -1;                                                             \
        FORWARD_OPEN(#name, __VA_ARGS__, mode);                                    \
    }

INTERPOSE_OPEN(open, (const char* path, int flags, ...), path, flags)
INTERPOSE_OPEN(open64, (const char* path, int flags, ...), path, flags)
INTERPOSE_OPEN(openat, (int dirfd, const char* path, int flags, ...), dirfd, path, flags)
INTERPOSE_OPEN(openat64, (int dirfd, const char* path, int flags, ...), dirfd, path, flags)

int fsync(int fd) {
    if (wants("fsync") && affected(fd)) {
        errno = EIO;
        return -1;
    }
    FORWARD_OPEN("fsync", fd);
}

int fdatasync(int fd) {
    if (wants("fsync") && affected(fd)) {
        errno = EIO;
        return -1;
    }
    FORWARD_OPEN("fdatasync", fd);
}

int close(int fd) {
    static int (*next)(int) = NULL;
    if (!next)
        next = (int (*)(int))dlsym(RTLD_NEXT, "close");
    const int fail = wants("close") && affected(fd);
    const int result = next(fd);
    if (fail && result == 0) {
        errno = EIO;
        return -1;
    }
    return result;
}

/* Stops the process once a write has reached the pause offset. */
static void pause_if_reached(int fd, ssize_t written, off_t end) {
    static int paused = 0;
    if (paused || written <= 0 || !wants("pause") || !affected(fd))
        return;
    const char* at = getenv("QUILLORA_FAULT_PAUSE_AT");
    if (!at || end < (off_t)strtoll(at, NULL, 10))
        return;
    paused = 1;
    raise(SIGSTOP);
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
    static ssize_t (*next)(int, const void*, size_t, off_t) = NULL;
    if (!next)
        next = (ssize_t(*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
    const ssize_t n = next(fd, buf, count, offset);
    pause_if_reached(fd, n, offset + n);
    return n;
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off64_t offset) {
    static ssize_t (*next)(int, const void*, size_t, off64_t) = NULL;
    if (!next)
        next = (ssize_t(*)(int, const void*, size_t, off64_t))dlsym(RTLD_NEXT, "pwrite64");
    const ssize_t n = next(fd, buf, count, offset);
    pause_if_reached(fd, n, (off_t)(offset + n));
    return n;
}

ssize_t write(int fd, const void* buf, size_t count) {
    static ssize_t (*next)(int, const void*, size_t) = NULL;
    if (!next)
        next = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    const ssize_t n = next(fd, buf, count);
    if (n > 0 && wants("pause"))
        pause_if_reached(fd, n, lseek(fd, 0, SEEK_CUR));
    return n;
}
