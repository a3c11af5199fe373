#include "platform/FatalSignalDumps.h"

#include "platform/RealFolderHandle.h"
#include "platform/ThreadSignalStacks.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plinova
{
namespace
{
constexpr int fatalSignals[] = { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT };

// Fixed before any crash: the records' folder, open (a descriptor of the
// handler's own, so its listing offset is nobody else's), the executable
// name, and how many records stay. The handler reaches the folder only
// through the descriptor: what the folder's path leads to at the crash does
// not matter.
std::atomic<int> dumpFolder { -1 };
char dumpNamePrefix[256];
int dumpRecordsKept = 1;
std::atomic<bool> installed { false };
std::atomic<bool> handling { false };

void putText (int fd, const char* text) noexcept
{
    const auto length = std::strlen (text);
    size_t done = 0;
    while (done < length)
    {
        const auto n = ::write (fd, text + done, length - done);
        if (n <= 0)
            return;
        done += (size_t) n;
    }
}

// Decimal digits of a non-negative number; `out` holds at least 21 bytes.
void formatUnsigned (unsigned long long value, char* out) noexcept
{
    char digits[21];
    int n = 0;
    do
    {
        digits[n++] = (char) ('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    out[n] = '\0';
}

const char* signalName (int signalNumber) noexcept
{
    switch (signalNumber)
    {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
        default: return "signal";
    }
}

bool isDumpRecordName (const char* name) noexcept
{
    const auto length = std::strlen (name);
    const auto prefixLength = std::strlen (dumpNamePrefix);
    return length >= prefixLength + 4 && std::strncmp (name, dumpNamePrefix, prefixLength) == 0
           && std::strcmp (name + length - 4, ".dmp") == 0;
}

bool modifiedBefore (const timespec& a, const timespec& b) noexcept
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Deletes the oldest records (plain files "<name>*.dmp") until no more than
// the kept number remain; `newest` (the record just written) always stays.
// Raw directory reads: the library's directory functions may allocate.
void pruneDumpRecords (int folder, const char* newest) noexcept
{
    for (int round = 0; round < 1024; ++round)
    {
        int count = 0;
        bool haveOldest = false;
        char oldest[256] = {};
        timespec oldestTime {};
        ::lseek (folder, 0, SEEK_SET);
        alignas (8) char entries[4096];
        for (;;)
        {
            const auto bytes = ::getdents64 (folder, entries, sizeof (entries));
            if (bytes <= 0)
                break;
            for (long offset = 0; offset < bytes;)
            {
                const auto* entry = reinterpret_cast<const dirent64*> (entries + offset);
                offset += entry->d_reclen;
                struct stat info {};
                if (! isDumpRecordName (entry->d_name) || ::fstatat (folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0
                    || ! S_ISREG (info.st_mode))
                    continue;
                ++count;
                if (std::strcmp (entry->d_name, newest) == 0 || std::strlen (entry->d_name) >= sizeof (oldest))
                    continue;
                if (! haveOldest || modifiedBefore (info.st_mtim, oldestTime))
                {
                    std::strcpy (oldest, entry->d_name);
                    oldestTime = info.st_mtim;
                    haveOldest = true;
                }
            }
        }
        if (count <= dumpRecordsKept || ! haveOldest || ::unlinkat (folder, oldest, 0) != 0)
            break;
    }
}

void writeDump (int signalNumber) noexcept
{
    const int folder = dumpFolder.load();
    if (folder < 0)
        return;
    char name[sizeof (dumpNamePrefix) + 32];
    char number[24];
    std::strcpy (name, dumpNamePrefix);
    std::strcat (name, ".");
    formatUnsigned ((unsigned long long) ::getpid(), number);
    std::strcat (name, number);
    std::strcat (name, ".dmp");

    // A link by that name is not followed: the record is written in the folder or not at all.
    const int fd = ::openat (folder, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;

    putText (fd, "Plinova crash record\nsignal=");
    formatUnsigned ((unsigned long long) signalNumber, number);
    putText (fd, number);
    putText (fd, " (");
    putText (fd, signalName (signalNumber));
    putText (fd, ")\npid=");
    formatUnsigned ((unsigned long long) ::getpid(), number);
    putText (fd, number);

    timespec now {};
    ::clock_gettime (CLOCK_REALTIME, &now);
    char stamp[32];
    formatUtcTimestamp ((long long) now.tv_sec, stamp);
    putText (fd, "\ntime=");
    putText (fd, stamp);
    putText (fd, "\nbacktrace:\n");

    void* frames[128];
    const int count = ::backtrace (frames, 128);
    ::backtrace_symbols_fd (frames, count, fd);
    ::fsync (fd);
    ::close (fd);

    pruneDumpRecords (folder, name);
}

void onFatalSignal (int signalNumber) noexcept
{
    if (! handling.exchange (true))
        writeDump (signalNumber);

    // The default action ends the process with the same signal (and a core
    // where the system keeps them).
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset (&action.sa_mask);
    ::sigaction (signalNumber, &action, nullptr);
    ::raise (signalNumber);
}

extern "C" void fatalSignalTrampoline (int signalNumber)
{
    onFatalSignal (signalNumber);
}
} // namespace

void formatUtcTimestamp (long long epochSeconds, char* out) noexcept
{
    if (epochSeconds < 0)
        epochSeconds = 0;
    long long days = epochSeconds / 86400;
    const long long secondsOfDay = epochSeconds % 86400;

    // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
    days += 719468;
    const long long era = days / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long mp = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    auto two = [] (char* p, long long v) {
        p[0] = (char) ('0' + (v / 10) % 10);
        p[1] = (char) ('0' + v % 10);
    };
    out[0] = (char) ('0' + (year / 1000) % 10);
    out[1] = (char) ('0' + (year / 100) % 10);
    two (out + 2, year % 100);
    out[4] = '-';
    two (out + 5, month);
    out[7] = '-';
    two (out + 8, day);
    out[10] = 'T';
    two (out + 11, secondsOfDay / 3600);
    out[13] = ':';
    two (out + 14, (secondsOfDay / 60) % 60);
    out[16] = ':';
    two (out + 17, secondsOfDay % 60);
    out[19] = 'Z';
    out[20] = '\0';
}

bool installFatalSignalDumpWriter (const RealFolderHandle& folder, const juce::String& executableName, int recordsKept)
{
    if (! folder.isOpen() || executableName.isEmpty() || executableName.containsChar ('/')
        || executableName.getNumBytesAsUTF8() + 1 > sizeof (dumpNamePrefix))
        return false;
    const int own = ::openat (folder.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0)
        return false;
    // Written while no handler reads them: the handler is installed below.
    std::memcpy (dumpNamePrefix, executableName.toRawUTF8(), executableName.getNumBytesAsUTF8() + 1);
    dumpRecordsKept = juce::jmax (1, recordsKept);
    if (const int earlier = dumpFolder.exchange (own); earlier >= 0)
        ::close (earlier);

    // The first backtrace loads the unwinder; done here, the handler doesn't.
    void* warmUp[4];
    ::backtrace (warmUp, 4);

    // A stack overflow leaves no stack to run the handler on: this thread
    // gets one of its own here, every thread started later as it starts.
    ensureAlternateSignalStack();

    bool ok = true;
    for (const int s : fatalSignals)
    {
        struct sigaction action {};
        action.sa_handler = fatalSignalTrampoline;
        action.sa_flags = SA_ONSTACK | SA_RESETHAND;
        sigemptyset (&action.sa_mask);
        ok = ::sigaction (s, &action, nullptr) == 0 && ok;
    }
    installed = ok;
    return ok;
}

bool isFatalSignalDumpWriterInstalled() noexcept
{
    return installed.load();
}
} // namespace plinova
