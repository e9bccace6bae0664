// Work on many entries of one folder: its names read at once and the entries looked
// at by a helper thread ahead of the caller; renames on names relative to the open
// folder, and the share-mode holders of all its files read at once from the kernel's
// lock table instead of an open of every file.
#include "platform/files_internal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <thread>

namespace plat {

namespace {

// The lock an entry carries while the table is read, to see that the table names
// this folder's files as a listing does (a file system that stacks on another
// shows the lower file there). Apart from the share-mode bytes, our flags' and our
// temporaries' bytes.
constexpr off_t kProbeLockByte = 0x7FFFFFFF00000030LL;

constexpr const char* kLockTable = "/proc/locks";

// "fe:00:11001876": the device (major and minor in hex) and the file of a line.
bool ParseLockedFile(const char* token, unsigned& major, unsigned& minor, uint64_t& inode) {
    char* end = nullptr;
    unsigned long ma = std::strtoul(token, &end, 16);
    if (*end != ':') return false;
    unsigned long mi = std::strtoul(end + 1, &end, 16);
    if (*end != ':') return false;
    unsigned long long ino = std::strtoull(end + 1, &end, 10);
    if (*end != '\0' && *end != ' ') return false;
    major = static_cast<unsigned>(ma);
    minor = static_cast<unsigned>(mi);
    inode = ino;
    return true;
}

// Every file of the device with a lock (held or waited for) in the table; false
// when the table cannot be read.
bool ReadLockTable(uint64_t device, std::vector<uint64_t>& locked) {
    locked.clear();
    int fd = open(kLockTable, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string table;
    char chunk[16384];
    bool ok = true;
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ok = false;
        if (got <= 0) break;
        table.append(chunk, static_cast<size_t>(got));
    }
    close(fd);
    if (!ok) return false;
    const unsigned wantMajor = major(static_cast<dev_t>(device));
    const unsigned wantMinor = minor(static_cast<dev_t>(device));
    size_t pos = 0;
    while (pos < table.size()) {
        size_t eol = table.find('\n', pos);
        if (eol == std::string::npos) eol = table.size();
        // the one token with two colons names the file
        for (size_t at = pos; at < eol;) {
            size_t stop = table.find(' ', at);
            if (stop == std::string::npos || stop > eol) stop = eol;
            std::string token = table.substr(at, stop - at);
            unsigned ma = 0, mi = 0;
            uint64_t ino = 0;
            if (std::count(token.begin(), token.end(), ':') == 2 &&
                ParseLockedFile(token.c_str(), ma, mi, ino)) {
                if (ma == wantMajor && mi == wantMinor) locked.push_back(ino);
                break;
            }
            at = stop + 1;
        }
        pos = eol + 1;
    }
    std::sort(locked.begin(), locked.end());
    return true;
}

// Reads the table once for the folder, with the entry e holding the probe lock:
// the table is used only where it shows that lock under the file the listing saw.
void ReadFolderLocks(Folder& f, const FindEntry& e, const std::string& hostName) {
    f.locks = 0;
    int fd =
        openat(f.fd, hostName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return;
    struct flock probe = ByteLock(F_RDLCK, kProbeLockByte);
    if (fcntl(fd, F_OFD_SETLK, &probe) == 0 && ReadLockTable(f.device, f.locked) &&
        std::binary_search(f.locked.begin(), f.locked.end(), e.inode))
        f.locks = 1;
    close(fd); // lets go of the probe
    if (f.locks == 1) {
        // the probe's own line: the entry is held only where another line names it
        auto at = std::lower_bound(f.locked.begin(), f.locked.end(), e.inode);
        f.locked.erase(at);
    } else {
        f.locked.clear();
    }
}

// 5 when another process holds the listed entry open: from the table where it
// shows the folder and does not list the file, else with the check of a rename.
int CheckListedNotHeld(Folder& f, const FindEntry& e, const std::string& hostName, HeldCheck& hc) {
    if (f.locks < 0) ReadFolderLocks(f, e, hostName);
    if (f.locks == 1 && !std::binary_search(f.locked.begin(), f.locked.end(), e.inode)) return kOk;
    return CheckNotHeld(JoinHost(f.hostDir, hostName), hc);
}

int RenameAt(int fromDir, const std::string& from, int toDir, const std::string& to) {
    if (renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return kOk;
    if (errno == EXDEV) return kNotSameDevice;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return MapErrno(errno);
    // a file system without RENAME_NOREPLACE
    struct stat ts {};
    if (fstatat(toDir, to.c_str(), &ts, AT_SYMLINK_NOFOLLOW) == 0) return kAccessDenied;
    if (renameat(fromDir, from.c_str(), toDir, to.c_str()) != 0) return MapErrno(errno);
    return kOk;
}

bool PlainName(const std::string& name) {
    return !name.empty() && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos && name != "." && name != "..";
}

int MoveListedUnnoted(Folder& f, const FindEntry& e, Folder& to, const std::string& toName) {
    if (f.fd < 0 || to.fd < 0) return kFileNotOpen;
    if (!PlainName(e.name) || !PlainName(toName)) return kAccessDenied;
    if (e.attr & (kAttrReadOnly | kAttrDirectory)) return kAccessDenied;
    std::string from = Cp437ToUtf8(e.name);
    std::string target = Cp437ToUtf8(toName);
    if (target.size() > NAME_MAX) return kPathNotFound;
    // into another folder, whose listing the caller does not hold: a name taken
    // there in any spelling is never joined by ours
    if (&to != &f && NameTaken(to.fd, to.hostDir, target) != 0) return kAccessDenied;
    HeldCheck hc; // kept until the rename is done
    int rc = CheckListedNotHeld(f, e, from, hc);
    if (rc != kOk) return rc;
    return RenameAt(f.fd, from, to.fd, target);
}

} // namespace

Folder::~Folder() {
    CloseFolder(*this);
}

void CloseFolder(Folder& f) {
    if (f.fd >= 0) close(f.fd);
    f.fd = -1;
    f.locks = -1;
    f.locked.clear();
}

static int OpenFolderUnnoted(Folder& f, const std::string& dir) {
    CloseFolder(f);
    Resolved r;
    int rc = Resolve(dir.empty() ? std::string(".") : dir, r);
    if (rc != kOk) return rc;
    if (!r.exists) return kPathNotFound;
    int fd = open(r.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return MapErrno(errno, false);
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return kPathNotFound;
    }
    f.fd = fd;
    f.hostDir = r.host;
    f.device = static_cast<uint64_t>(st.st_dev);
    return kOk;
}

int OpenFolder(Folder& f, const std::string& dir) {
    return NoteFailure(OpenFolderUnnoted(f, dir), "opening the directory", dir);
}

// The path is spelled out for a failure only: a renumber makes thousands of these.
int RenameListed(Folder& f, const FindEntry& e, const std::string& to) {
    int rc = MoveListedUnnoted(f, e, f, to);
    return rc == kOk ? rc
                     : NoteFailure(rc, "renaming", JoinHost(f.hostDir, Cp437ToUtf8(e.name)), true);
}

int MoveListed(Folder& f, const FindEntry& e, Folder& to, const std::string& toName) {
    int rc = MoveListedUnnoted(f, e, to, toName);
    return rc == kOk ? rc
                     : NoteFailure(rc, "moving", JoinHost(f.hostDir, Cp437ToUtf8(e.name)), true);
}

// ---------------------------------------------------------------------------
// The listing and the looks

namespace {

// One read of the directory takes this much: a folder of 60,000 messages in six.
constexpr size_t kListingBuffer = 256 * 1024;
// From this many entries on a helper thread looks ahead; below, starting one costs
// more than the looks.
constexpr size_t kHelperFrom = 256;
// How long a caller that caught up with the helper waits awake.
constexpr std::chrono::microseconds kSpinFor{200};

} // namespace

int ListFolderNames(Folder& f, std::vector<std::string>& hostNames) {
    hostNames.clear();
    if (f.fd < 0) return kFileNotOpen;
    // from its first entry, also where the folder was listed before
    if (lseek(f.fd, 0, SEEK_SET) < 0) return MapErrno(errno, false);
    // not cleared: a small folder touches only what its entries fill
    std::unique_ptr<char[]> buf(new char[kListingBuffer]);
    for (;;) {
        ssize_t n = getdents64(f.fd, buf.get(), kListingBuffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return NoteFailure(MapErrno(errno, false), "listing", f.hostDir, true);
        if (n == 0) return kOk;
        for (ssize_t at = 0; at < n;) {
            const auto* d = reinterpret_cast<const struct dirent64*>(buf.get() + at);
            at += d->d_reclen;
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            hostNames.emplace_back(name);
        }
    }
}

struct FolderLooksState {
    int fd = -1; // the folder's own descriptor, dup'ed
    std::string hostDir;
    std::vector<std::string> names;
    std::vector<ListedLook> looks;
    std::vector<uint8_t> found;  // by name: the look found a file or a directory
    size_t lookedHere = 0;       // looks the caller's thread made, without a helper
    std::atomic<size_t> done{0}; // looks the helper made
    std::atomic<bool> stop{false};
    std::atomic<bool> waiting{false};
    std::atomic<bool> ended{false}; // the helper looks no further
    std::mutex m;
    std::condition_variable cv;
    std::thread helper;

    ~FolderLooksState() {
        stop = true;
        if (helper.joinable()) helper.join();
        if (fd >= 0) close(fd);
    }
};

namespace {

// What a search finds of names[i]: a file or a directory, the mode's and the
// extended attribute's bits.
void LookAt(FolderLooksState& s, size_t i) {
    const char* name = s.names[i].c_str();
    struct stat st {};
    if (fstatat(s.fd, name, &st, 0) != 0) return;             // gone, or a dangling link
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return; // no FIFOs and devices
    ListedLook& look = s.looks[i];
    look.attr = AttrOfAt(s.fd, s.hostDir, name, st);
    look.size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
    look.inode = static_cast<uint64_t>(st.st_ino);
    s.found[i] = 1;
}

void Wake(FolderLooksState& s) {
    // the caller waits only where it caught up with the helper
    if (s.waiting.load()) {
        std::lock_guard<std::mutex> lock(s.m);
        s.cv.notify_one();
    }
}

void LookAhead(FolderLooksState* s) {
    try {
        for (size_t i = 0; i < s->names.size() && !s->stop.load(std::memory_order_relaxed); ++i) {
            LookAt(*s, i);
            s->done.store(i + 1);
            Wake(*s);
        }
    } catch (...) {
        // out of memory: the caller makes the looks left itself
    }
    s->ended.store(true);
    Wake(*s);
}

// Whether the helper made look i within about that long: where the caller caught up,
// the helper is mostly a few calls behind, and a short wait without a system call
// costs less than going to sleep and being woken.
bool LookedWithin(FolderLooksState& s, size_t i, std::chrono::microseconds wait) {
    auto until = std::chrono::steady_clock::time_point{};
    for (unsigned round = 0;; ++round) {
        if (s.done.load() > i || s.ended.load()) return true;
        if (round % 64 == 0) {
            auto now = std::chrono::steady_clock::now();
            if (round == 0)
                until = now + wait;
            else if (now >= until)
                return false;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

} // namespace

FolderLooks::FolderLooks() = default;
FolderLooks::FolderLooks(FolderLooks&&) noexcept = default;
FolderLooks& FolderLooks::operator=(FolderLooks&&) noexcept = default;
FolderLooks::~FolderLooks() = default;

void StopLooks(FolderLooks& looks) {
    looks.state.reset();
}

int StartLooks(FolderLooks& looks, const Folder& f, std::vector<std::string> hostNames) {
    StopLooks(looks);
    if (f.fd < 0) return kFileNotOpen;
    auto s = std::make_unique<FolderLooksState>();
    s->fd = fcntl(f.fd, F_DUPFD_CLOEXEC, 0);
    if (s->fd < 0) return NoteFailure(MapErrno(errno), "opening the directory", f.hostDir, true);
    s->hostDir = f.hostDir;
    s->looks.resize(hostNames.size());
    s->found.resize(hostNames.size());
    s->names = std::move(hostNames);
    if (s->fd >= 0 && s->names.size() >= kHelperFrom) {
        // Signals are the main thread's: the helper starts with all of them blocked.
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        try {
            s->helper = std::thread(LookAhead, s.get());
        } catch (const std::system_error&) {
            // no thread to be had: the caller looks itself
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    looks.state = std::move(s);
    return kOk;
}

bool LookedAt(FolderLooks& looks, size_t i, ListedLook& look) {
    FolderLooksState* s = looks.state.get();
    if (!s || i >= s->names.size() || s->fd < 0) return false;
    if (!s->helper.joinable()) {
        while (s->lookedHere <= i) LookAt(*s, s->lookedHere++);
    } else if (!LookedWithin(*s, i, kSpinFor)) {
        std::unique_lock<std::mutex> lock(s->m);
        s->waiting = true;
        s->cv.wait(lock, [&] { return s->done.load() > i || s->ended.load(); });
        s->waiting = false;
    }
    // a helper that ended short left the rest to the caller
    if (s->helper.joinable() && s->done.load() <= i) LookAt(*s, i);
    look = s->looks[i];
    return s->found[i] != 0;
}

} // namespace plat
