/* Preloaded into the real program by tests (LD_PRELOAD): a thread other than
 * the main one that opens a path ending in PLINOVA_TEST_STALL_OPEN_SUFFIX
 * stays in a system call for good, as a thread reading a share that no
 * longer answers does. Before it blocks it makes the file named by
 * PLINOVA_TEST_STALL_OPEN_MARK, which the test waits for. Every other open
 * is the C library's. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

/* The variadic types match the C library's declarations, so a real function found by dlsym is
   called by the same convention as a direct call. */
typedef int (*OpenFunction) (const char*, int, ...);
typedef int (*OpenAtFunction) (int, const char*, int, ...);

/* True when the path ends in the suffix and the caller is not the main thread. An unset or empty
   suffix turns stalling off; an empty one would otherwise match every path. */
static int wantsStall (const char* path)
{
    const char* suffix = getenv ("PLINOVA_TEST_STALL_OPEN_SUFFIX");
    if (suffix == NULL || *suffix == 0 || path == NULL)
        return 0;
    const size_t length = strlen (path), suffixLength = strlen (suffix);
    /* The length test comes first, as the subtraction would otherwise point before the path. With
       "/a/b.wav" and "b.wav" the comparison starts at 8 - 5 = 3. */
    if (length < suffixLength || strcmp (path + length - suffixLength, suffix) != 0)
        return 0;
    /* On Linux the main thread's id equals the process id, so a differing id means another thread. */
    return (pid_t) syscall (SYS_gettid) != getpid();
}

/* Never returns. It takes the real open because the wrapper defined below would run the suffix
   test again on the mark file's own path. */
static void stall (OpenFunction realOpen)
{
    int ends[2];
    if (pipe (ends) != 0)
        for (;;)
            pause();
    const char* mark = getenv ("PLINOVA_TEST_STALL_OPEN_MARK");
    /* The mark is made after the pipe, so once the test sees it only the blocking read is left. */
    if (mark != NULL)
    {
        const int fd = realOpen (mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0)
            close (fd);
    }
    /* Nothing ever writes to the pipe, and its write end stays open. */
    char byte;
    /* A signal handler can interrupt the read with EINTR, which leads to another read; a different
       error parks the thread in pause instead. */
    for (;;)
        if (read (ends[0], &byte, 1) < 0 && errno != EINTR)
            pause();
}

/* Reads the mode only for flags that require one, since fetching an argument the caller never
   passed is undefined. O_TMPFILE spans several bits, including O_DIRECTORY, so the whole mask is
   compared. */
static mode_t modeOf (int flags, va_list arguments)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t) va_arg (arguments, int) : 0;
}

/* RTLD_NEXT skips this library's own definition, which would otherwise call itself. A mode of 0 is
   passed on where the caller gave none; open ignores it then. */
#define PLINOVA_OPEN(name)                                                          \
    int name (const char* path, int flags, ...)                                     \
    {                                                                               \
        static OpenFunction real;                                                   \
        if (real == NULL)                                                           \
            real = (OpenFunction) dlsym (RTLD_NEXT, #name);                         \
        va_list arguments;                                                          \
        va_start (arguments, flags);                                                \
        const mode_t mode = modeOf (flags, arguments);                              \
        va_end (arguments);                                                         \
        if (wantsStall (path))                                                      \
            stall (real);                                                           \
        return real (path, flags, mode);                                            \
    }

/* Only the path text is matched, not the folder it is relative to. The stall needs the plain open,
   looked up separately, because openat's signature has the extra folder argument. */
#define PLINOVA_OPENAT(name)                                                        \
    int name (int folder, const char* path, int flags, ...)                         \
    {                                                                               \
        static OpenAtFunction real;                                                 \
        if (real == NULL)                                                           \
            real = (OpenAtFunction) dlsym (RTLD_NEXT, #name);                       \
        va_list arguments;                                                          \
        va_start (arguments, flags);                                                \
        const mode_t mode = modeOf (flags, arguments);                              \
        va_end (arguments);                                                         \
        if (wantsStall (path))                                                      \
        {                                                                           \
            static OpenFunction plain;                                              \
            if (plain == NULL)                                                      \
                plain = (OpenFunction) dlsym (RTLD_NEXT, "open");                   \
            stall (plain);                                                          \
        }                                                                           \
        return real (folder, path, flags, mode);                                    \
    }

/* Programs built for large files call the 64 variants, so both names are covered, each with its
   own cached pointer. */
PLINOVA_OPEN (open)
PLINOVA_OPEN (open64)
PLINOVA_OPENAT (openat)
PLINOVA_OPENAT (openat64)
