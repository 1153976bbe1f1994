/* Fault injection from outside the tool: a shared library that a test puts
 * in LD_PRELOAD to make calls on one chosen file fail, so the tool's own
 * checks meet real failed calls and the tool carries no test hooks.
 *
 * The file is chosen by its path (a substring of the name the tool opens it
 * by, with open, openat, fopen or their 64-bit forms); its descriptors and
 * streams are followed from the open to the close. The calls are caught at
 * both levels, as glibc's stdio does not go through the exported read,
 * write and lseek: fread, fgetc, fwrite, fseek, fseeko, fclose and fflush on
 * streams; read, write, lseek, close, fsync, fdatasync and ftruncate on
 * descriptors; rename by either path.
 *
 * Environment (nothing happens unless TAMBRELO_FAULT_PATH and
 * TAMBRELO_FAULT_CALL are both set):
 *   TAMBRELO_FAULT_PATH   substring of the path that selects the file.
 *   TAMBRELO_FAULT_CALL   the kind of call that fails: read (fread, fgetc,
 *                         read), write (fwrite, write), lseek (fseek,
 *                         fseeko, lseek), close (fclose, close), fsync
 *                         (fsync, fdatasync, fflush), ftruncate, rename,
 *                         open, which waits (see TAMBRELO_FAULT_WAIT_FIFO),
 *                         or malloc, which needs no path: every malloc of
 *                         at least TAMBRELO_FAULT_AFTER bytes (operator new
 *                         included) returns null with ENOMEM.
 *   TAMBRELO_FAULT_AFTER  a byte count, default 0. For read and write: the
 *                         calls transfer that many bytes of the file in
 *                         all, the call that reaches the count delivering
 *                         the bytes up to it; the calls after that fail.
 *                         For the other kinds: calls fail only once that
 *                         many bytes were read from or written to the file.
 *   TAMBRELO_FAULT_NTH    fail only the Nth call of the kind that would
 *                         fail (1 for the first); unset or 0: every one.
 *   TAMBRELO_FAULT_ERRNO  the errno of a failed call, as a number; default
 *                         5 (EIO). For read, 0 makes the file end early (a
 *                         short read without an error) instead.
 *   TAMBRELO_FAULT_WAIT_FIFO  with CALL=open: the path of a FIFO that an
 *                         open of the chosen file first opens for reading,
 *                         which waits, in the kernel, for a writer. Once
 *                         the wait has begun (0.2 s in), a helper thread
 *                         that takes no signals writes "fault shim: open
 *                         waits\n" to standard error, so a signal sent on
 *                         that line meets the waiting open. If a signal
 *                         interrupts the wait (no SA_RESTART), the open
 *                         fails with EINTR; once a writer comes, the open
 *                         goes on as usual.
 *                         With CALL=read: the first read of the chosen file
 *                         waits the same way, noting "fault shim: read
 *                         waits\n", and then reads as usual; no read fails.
 *                         It holds a run at a known point after its start.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

enum { maxFds = 1024 };

static int chosen[maxFds];               /* 1 for a descriptor of the chosen file */
static unsigned long long transferred;   /* bytes read or written on it */
static unsigned long long failCandidates; /* calls of the kind that met the condition */

static const char* env(const char* name) {
    const char* value = getenv(name);
    return value != NULL && value[0] != '\0' ? value : NULL;
}

static unsigned long long envNumber(const char* name, unsigned long long fallback) {
    const char* value = env(name);
    return value != NULL ? strtoull(value, NULL, 10) : fallback;
}

static int pathChosen(const char* path) {
    const char* part = env("TAMBRELO_FAULT_PATH");
    return part != NULL && env("TAMBRELO_FAULT_CALL") != NULL && path != NULL && strstr(path, part) != NULL;
}

static int callIs(const char* kind) {
    const char* call = env("TAMBRELO_FAULT_CALL");
    return call != NULL && strcmp(call, kind) == 0;
}

static int fdChosen(int fd) { return fd >= 0 && fd < maxFds && chosen[fd]; }

static void choose(int fd, const char* path) {
    if (fd >= 0 && fd < maxFds) chosen[fd] = pathChosen(path);
}

static int faultErrno(void) { return (int)envNumber("TAMBRELO_FAULT_ERRNO", EIO); }

/* Whether this call of the kind fails, once its byte condition holds. */
static int failsNow(void) {
    ++failCandidates;
    const unsigned long long nth = envNumber("TAMBRELO_FAULT_NTH", 0);
    return nth == 0 || failCandidates == nth;
}

/* For a non-transfer call of the kind on the chosen file. */
static int otherCallFails(const char* kind, int fd) {
    if (!fdChosen(fd) || !callIs(kind)) return 0;
    if (transferred < envNumber("TAMBRELO_FAULT_AFTER", 0)) return 0;
    return failsNow();
}

/* How many of count bytes a read or write of the kind may move; -1 when the
 * call fails outright. */
static long long allowance(const char* kind, int fd, size_t count) {
    if (!fdChosen(fd) || !callIs(kind)) return (long long)count;
    const unsigned long long after = envNumber("TAMBRELO_FAULT_AFTER", 0);
    if (transferred < after) {
        const unsigned long long room = after - transferred;
        return (long long)(count < room ? count : room);
    }
    return failsNow() ? -1 : (long long)count;
}

/* The next definition of a function; copied out of dlsym's object pointer,
 * which ISO C does not let a cast turn into a function pointer. */
#define REAL(name)                                   \
    static __typeof__(&name) real_##name;            \
    if (real_##name == NULL) {                       \
        void* found = dlsym(RTLD_NEXT, #name);       \
        memcpy(&real_##name, &found, sizeof found);  \
    }

static void* noteTheWait(void* note) {
    const struct timespec delay = {0, 200000000};
    nanosleep(&delay, NULL);
    if (write(2, note, strlen(note)) < 0) return NULL;
    return NULL;
}

/* Waits for a writer on the FIFO, noting the wait as the kind's. */
static void waitOnTheFifo(const char* kind) {
    const char* fifo = env("TAMBRELO_FAULT_WAIT_FIFO");
    if (fifo == NULL) return;
    REAL(open);
    /* The helper starts with every signal blocked, so the process's signals
     * go to this thread, the one in the open. */
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_t helper;
    static char note[64];
    snprintf(note, sizeof note, "fault shim: %s waits\n", kind);
    const int started = pthread_create(&helper, NULL, noteTheWait, note);
    pthread_sigmask(SIG_SETMASK, &before, NULL);
    if (started != 0) return;
    pthread_detach(helper);
    const int fd = real_open(fifo, O_RDONLY);
    const int error = errno;
    if (fd >= 0) close(fd);
    errno = error;
}

static void waitOnFifo(const char* path) {
    if (pathChosen(path) && callIs("open")) waitOnTheFifo("open");
}

/* CALL=read with a FIFO: the first read of the chosen file waits, and no
 * read fails. */
static int readWaits(int fd) { return fdChosen(fd) && callIs("read") && env("TAMBRELO_FAULT_WAIT_FIFO") != NULL; }

static void waitBeforeTheFirstRead(void) {
    static int waited;
    if (waited) return;
    waited = 1;
    const int error = errno;
    waitOnTheFifo("read");
    errno = error;
}

static int waitInterrupted(const char* path) {
    if (!pathChosen(path) || !callIs("open") || env("TAMBRELO_FAULT_WAIT_FIFO") == NULL) return 0;
    waitOnFifo(path);
    return errno == EINTR;
}

static mode_t modeOf(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(args, int) : 0;
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    REAL(open);
    errno = 0;
    if (waitInterrupted(path)) {
        errno = EINTR;
        return -1;
    }
    const int fd = real_open(path, flags, mode);
    choose(fd, path);
    return fd;
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return open(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    REAL(openat);
    errno = 0;
    if (waitInterrupted(path)) {
        errno = EINTR;
        return -1;
    }
    const int fd = real_openat(dirfd, path, flags, mode);
    choose(fd, path);
    return fd;
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return openat(dirfd, path, flags, mode);
}

FILE* fopen(const char* path, const char* how) {
    REAL(fopen);
    FILE* stream = real_fopen(path, how);
    if (stream != NULL) choose(fileno(stream), path);
    return stream;
}

FILE* fopen64(const char* path, const char* how) { return fopen(path, how); }

ssize_t read(int fd, void* to, size_t count) {
    REAL(read);
    if (readWaits(fd)) {
        waitBeforeTheFirstRead();
        return real_read(fd, to, count);
    }
    const long long allowed = allowance("read", fd, count);
    if (allowed < 0) {
        const int error = faultErrno();
        if (error == 0) return 0;
        errno = error;
        return -1;
    }
    const ssize_t got = real_read(fd, to, (size_t)allowed);
    if (got > 0 && fdChosen(fd)) transferred += (unsigned long long)got;
    return got;
}

ssize_t write(int fd, const void* from, size_t count) {
    REAL(write);
    const long long allowed = allowance("write", fd, count);
    if (allowed < 0) {
        errno = faultErrno();
        return -1;
    }
    const ssize_t put = real_write(fd, from, (size_t)allowed);
    if (put > 0 && fdChosen(fd)) transferred += (unsigned long long)put;
    return put;
}

size_t fread(void* to, size_t size, size_t count, FILE* stream) {
    REAL(fread);
    const int fd = fileno(stream);
    if (size == 0 || !fdChosen(fd)) return real_fread(to, size, count, stream);
    if (readWaits(fd)) waitBeforeTheFirstRead();
    if (!callIs("read") || readWaits(fd)) {
        const size_t got = real_fread(to, size, count, stream);
        transferred += got * size;
        return got;
    }
    const long long allowed = allowance("read", fd, size * count);
    if (allowed < 0) {
        /* The stream's own flag, as a failed read would set it. */
        if (faultErrno() == 0) {
            stream->_flags |= _IO_EOF_SEEN;
        } else {
            errno = faultErrno();
            stream->_flags |= _IO_ERR_SEEN;
        }
        return 0;
    }
    const size_t got = real_fread(to, 1, (size_t)allowed, stream);
    transferred += got;
    return got / size;
}

int fgetc(FILE* stream) {
    unsigned char byte = 0;
    if (fread(&byte, 1, 1, stream) != 1) return EOF;
    return byte;
}

size_t fwrite(const void* from, size_t size, size_t count, FILE* stream) {
    REAL(fwrite);
    const int fd = fileno(stream);
    if (size == 0 || !fdChosen(fd)) return real_fwrite(from, size, count, stream);
    if (!callIs("write")) {
        const size_t put = real_fwrite(from, size, count, stream);
        transferred += put * size;
        return put;
    }
    const long long allowed = allowance("write", fd, size * count);
    if (allowed < 0) {
        errno = faultErrno();
        stream->_flags |= _IO_ERR_SEEN;
        return 0;
    }
    const size_t put = real_fwrite(from, 1, (size_t)allowed, stream);
    transferred += put;
    return put / size;
}

off_t lseek(int fd, off_t offset, int whence) {
    REAL(lseek);
    if (otherCallFails("lseek", fd)) {
        errno = faultErrno();
        return -1;
    }
    return real_lseek(fd, offset, whence);
}

off_t lseek64(int fd, off_t offset, int whence) { return lseek(fd, offset, whence); }

int fseeko(FILE* stream, off_t offset, int whence) {
    REAL(fseeko);
    if (otherCallFails("lseek", fileno(stream))) {
        errno = faultErrno();
        return -1;
    }
    return real_fseeko(stream, offset, whence);
}

int fseeko64(FILE* stream, off_t offset, int whence) { return fseeko(stream, offset, whence); }

int fseek(FILE* stream, long offset, int whence) { return fseeko(stream, (off_t)offset, whence); }

int fflush(FILE* stream) {
    REAL(fflush);
    if (stream != NULL && otherCallFails("fsync", fileno(stream))) {
        errno = faultErrno();
        return EOF;
    }
    return real_fflush(stream);
}

int fsync(int fd) {
    REAL(fsync);
    if (otherCallFails("fsync", fd)) {
        errno = faultErrno();
        return -1;
    }
    return real_fsync(fd);
}

int fdatasync(int fd) {
    REAL(fdatasync);
    if (otherCallFails("fsync", fd)) {
        errno = faultErrno();
        return -1;
    }
    return real_fdatasync(fd);
}

int ftruncate(int fd, off_t length) {
    REAL(ftruncate);
    if (otherCallFails("ftruncate", fd)) {
        errno = faultErrno();
        return -1;
    }
    return real_ftruncate(fd, length);
}

int ftruncate64(int fd, off_t length) { return ftruncate(fd, length); }

/* A failed close still closes: the descriptor is gone either way. */
int close(int fd) {
    REAL(close);
    const int fails = otherCallFails("close", fd);
    if (fd >= 0 && fd < maxFds) chosen[fd] = 0;
    const int result = real_close(fd);
    if (fails) {
        errno = faultErrno();
        return -1;
    }
    return result;
}

int fclose(FILE* stream) {
    REAL(fclose);
    const int fd = fileno(stream);
    const int fails = otherCallFails("close", fd);
    if (fd >= 0 && fd < maxFds) chosen[fd] = 0;
    const int result = real_fclose(stream);
    if (fails) {
        errno = faultErrno();
        return EOF;
    }
    return result;
}

/* glibc's own allocator, which this malloc hands every other request to. */
extern void* __libc_malloc(size_t size);

void* malloc(size_t size) {
    const char* call = getenv("TAMBRELO_FAULT_CALL");
    if (call != NULL && strcmp(call, "malloc") == 0 && size >= envNumber("TAMBRELO_FAULT_AFTER", 0) && failsNow()) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(size);
}

int rename(const char* from, const char* to) {
    REAL(rename);
    if ((pathChosen(from) || pathChosen(to)) && callIs("rename") &&
        transferred >= envNumber("TAMBRELO_FAULT_AFTER", 0) && failsNow()) {
        errno = faultErrno();
        return -1;
    }
    return real_rename(from, to);
}
