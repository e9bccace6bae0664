// What the sources of the file services share: result codes, name texts, the host
// path lookup, the share-mode locks, attributes and file times. Private to the
// platform layer; callers include platform/files.h.
#pragma once

#include "platform/files.h"

#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace plat {

// ---------------------------------------------------------------------------
// Result codes (hostpath.cpp)

// The DOS result code of an errno; lastComponent: ENOENT of the last component
// (2) or of a directory on the way (3); other: for an errno without a DOS meaning.
[[nodiscard]] int MapErrno(int err, bool lastComponent = true, int other = kAccessDenied);

// Records a failed operation (code not 0) as LastFailure; gives code back.
[[nodiscard]] int NoteFailure(int code, const char* action, const std::string& path,
                              bool isHost = false);

// ---------------------------------------------------------------------------
// Name texts

inline bool IsSep(char c) {
    return c == '/' || c == '\\';
}

inline char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

inline char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

inline std::string LowerAscii(std::string s) {
    for (char& c : s) c = AsciiLower(c);
    return s;
}

inline bool HasDrive(const std::string& path) {
    char c = AsciiUpper(path.size() >= 2 ? path[0] : 0);
    return c >= 'A' && c <= 'Z' && path[1] == ':';
}

inline std::string JoinHost(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// The directory and the last name of a host path.
inline std::string HostDirOf(const std::string& host) {
    size_t slash = host.rfind('/');
    return slash == 0 ? "/" : host.substr(0, slash);
}
inline std::string HostNameOf(const std::string& host) {
    return host.substr(host.rfind('/') + 1);
}

// An open-file-description lock of len bytes from at: the share modes, our flags and
// our temporaries each keep theirs far beyond any real size.
inline struct flock ByteLock(short type, off_t at, off_t len = 1) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = at;
    l.l_len = len;
    return l;
}

// ---------------------------------------------------------------------------
// Host path lookup (hostpath.cpp)

struct Resolved {
    std::string host;    // the entry as found, or as a new name would be spelled
    std::string spelled; // the last component as the text spells it for a new name
    bool exists = false; // the last component was found
    bool exact = false;  // ... with the text's own spelling
    mode_t mode = 0;     // the entry's lstat mode when it was found, else 0
};

[[nodiscard]] int Resolve(const std::string& path, Resolved& r);

// The host path of a text spelled as on disk, made without the lookup's lists of
// components: an absolute text (a POSIX path, a DOS text that starts with '/', a
// drive with its root) of ASCII names, none of them "." or "..". Most paths of a
// run are such texts; the others go through Expand and Resolve.
struct Direct {
    std::string host; // every component as the text spells it
    size_t name = 0;  // where the last component starts in host
    bool dos = false;
};

bool DirectHost(const std::string& path, Direct& d);

// 1 when the open directory dir holds an entry of that name in any case, 0 when
// not, -1 when it cannot be read: from the run's watched listing of dir where it
// has one, else in one pass, no entry looked at twice.
[[nodiscard]] int NameTaken(int dirFd, const std::string& dir, const std::string& name);
// The same from the run's listing of dir, kept up to date by the kernel's reports
// of its changes (dirwatch.cpp); -1 when dir is not watched (a network file system,
// too many directories).
[[nodiscard]] int WatchedNameTaken(const std::string& dir, const std::string& name);

// The exact spelling does not settle it: the lookup decides.
constexpr int kLookup = -1;

// The directory part of a direct host path.
std::string DirectDir(const Direct& d);

// After the exact spelling was not found: 2 when its directory holds no other
// spelling either, else kLookup.
[[nodiscard]] int MissingInEverySpelling(const Direct& d);

// A stat of a path: at once for the exact spelling, else through the lookup.
[[nodiscard]] int StatPath(const std::string& path, struct stat& st, std::string& host);

// ---------------------------------------------------------------------------
// Share-mode locks (sharemode.cpp)

// Takes the locks of an open with this access and share mode on a descriptor that
// can read (fdRead) and write (fdWrite) as it says: 5 when another open excludes it.
[[nodiscard]] int TakeShareLocks(int fd, bool fdRead, bool fdWrite, Access access, Share share);

// Holds a file still while it is deleted or renamed: 5 when another open holds it.
struct HeldCheck {
    int fd = -1;
    // closing lets go of the guard too: the locks belong to this open alone
    ~HeldCheck() {
        if (fd >= 0) close(fd);
    }
};

[[nodiscard]] int CheckNotHeld(const std::string& host, HeldCheck& hc);

// For a descriptor that can write, before its file is removed: takes the guard,
// kept until the descriptor is closed, so that no open slips in before the removal;
// 5 when another open holds the file.
[[nodiscard]] int GuardAgainstHolders(int fd);

// ---------------------------------------------------------------------------
// New files (newfile.cpp)

// New files made as on a file system without nameless files (hidden temporary
// names): for the tests of that way.
void UseNamedNewFiles(bool on);

// ---------------------------------------------------------------------------
// Attributes (attributes.cpp)

// The DOS attributes of an entry: the mode's write bit, a leading dot, and what
// user.DOSATTRIB adds.
uint8_t AttrOf(const std::string& host, const struct stat& st);
// The same for the entry name of the open directory dirFd, whose path is dirHost.
uint8_t AttrOfAt(int dirFd, const std::string& dirHost, const char* name, const struct stat& st);

// ---------------------------------------------------------------------------
// File times (dostime.cpp)

// A file time as a packed DOS date and time, clamped to what DOS can hold.
uint32_t DosTimeOf(time_t t);
// The local time a packed DOS date and time names; false when it is no valid date.
bool TimeOfDos(uint32_t dosTime, timespec& out);

} // namespace plat
