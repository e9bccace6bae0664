#include "platform/files.h"
#include "platform/runtime.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace plat {

namespace {

// ---------------------------------------------------------------------------
// Code page 437

// What a PC screen shows for each character; names and texts keep 0x00-0x7F as
// they are and use the table only from 0x80 on.
const uint16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C, // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F, // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0, // F8
};

// The next code point of a UTF-8 text; a malformed sequence gives 0xFFFD for one byte.
uint32_t NextCodePoint(const std::string& s, size_t& i) {
    auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t b = byte(i);
    if (b < 0x80) {
        ++i;
        return b;
    }
    int len = b >= 0xF0 && b < 0xF5 ? 4 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    uint32_t cp = b & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        uint8_t c = byte(i + k);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = cp << 6 | (c & 0x3F);
    }
    // the shortest form only: an overlong one would make '/', '\\' or NUL of a name
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return cp;
}

// ---------------------------------------------------------------------------
// Result codes

int MapErrno(int err, bool lastComponent = true, int other = kAccessDenied) {
    switch (err) {
    case 0:
        return kOk;
    case ENOENT:
        return lastComponent ? kFileNotFound : kPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return kPathNotFound;
    case EMFILE:
    case ENFILE:
        return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EBUSY:
    case EEXIST:
    case ENOTEMPTY:
    case ETXTBSY:
        return kAccessDenied;
    case EXDEV:
        return kNotSameDevice;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EIO:
        return kWriteError;
    default:
        return other;
    }
}

// ---------------------------------------------------------------------------
// Paths

bool IsSep(char c) {
    return c == '/' || c == '\\';
}

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

std::string LowerAscii(std::string s) {
    for (char& c : s) c = AsciiLower(c);
    return s;
}

bool SameNameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

bool HasDrive(const std::string& path) {
    char c = AsciiUpper(path.size() >= 2 ? path[0] : 0);
    return c >= 'A' && c <= 'Z' && path[1] == ':';
}

} // namespace

std::string HostCurrentDir() {
    std::vector<char> buf(PATH_MAX);
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE) return "/";
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

namespace {

std::vector<std::string> SplitComponents(const std::string& s, size_t from = 0) {
    std::vector<std::string> out;
    std::string comp;
    for (size_t i = from; i < s.size(); ++i) {
        if (IsSep(s[i])) {
            if (!comp.empty()) out.push_back(comp);
            comp.clear();
        } else {
            comp += s[i];
        }
    }
    if (!comp.empty()) out.push_back(comp);
    return out;
}

// One component of an expanded path: the name text, and its name on disk.
// Components taken from the current directory keep their disk name as it is,
// also where code page 437 cannot spell it.
struct Comp {
    std::string text; // code page 437
    std::string host; // UTF-8
};

std::vector<Comp> HostComponents(const std::string& host) {
    std::vector<Comp> comps;
    for (const std::string& c : SplitComponents(host)) comps.push_back({Utf8ToCp437(c), c});
    return comps;
}

std::string JoinHost(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// The directory a drive letter stands for, absolute and without a trailing '/';
// empty when the drive is not mapped.
std::string DriveRoot(char letter) {
    std::string name = "KVX_DRIVE_";
    name += AsciiUpper(letter);
    const char* v = std::getenv(name.c_str());
    if (!v || !*v) return "";
    std::string root = v;
    if (root[0] != '/') root = HostCurrentDir() + "/" + root;
    std::string out;
    for (const std::string& c : SplitComponents(root)) {
        if (c == ".") continue;
        out += "/" + c;
    }
    return out.empty() ? "/" : out;
}

struct DriveHit {
    char letter = 0;
    std::string realRoot; // the drive's directory as getcwd spells it
};

// The mapped drive whose directory holds the current directory; with nested
// mappings the innermost one.
DriveHit FindCurrentDrive(const std::string& cwd) {
    DriveHit best;
    for (char c = 'A'; c <= 'Z'; ++c) {
        std::string root = DriveRoot(c);
        if (root.empty()) continue;
        char* rp = realpath(root.c_str(), nullptr);
        std::string r = rp ? rp : root;
        std::free(rp);
        bool inside =
            r == "/" || cwd == r ||
            (cwd.size() > r.size() && cwd.compare(0, r.size(), r) == 0 && cwd[r.size()] == '/');
        if (inside && (best.letter == 0 || r.size() > best.realRoot.size())) best = {c, r};
    }
    return best;
}

std::vector<Comp> CwdOnDrive(const std::string& cwd, const DriveHit& d) {
    return HostComponents(d.realRoot == "/" ? cwd : cwd.substr(d.realRoot.size()));
}

// A path text made absolute, still as name texts (code page 437).
struct Expanded {
    bool dos = false;
    char drive = 0; // DOS form: the drive, 0 for the host's root
    // DOS form that begins with '/': a Linux directory with a DOS name joined on
    // ("/srv/fido/mailer\KORVEX1.CFG"); it starts at the host's root, not the drive's
    bool hostRooted = false;
    std::vector<Comp> comps;
    bool trailingSep = false;
};

Expanded Expand(const std::string& path) {
    Expanded e;
    e.dos = IsDosForm(path);
    size_t pos = 0;
    std::vector<Comp> base;
    if (e.dos) {
        bool hasDrive = HasDrive(path);
        if (hasDrive) {
            e.drive = AsciiUpper(path[0]);
            pos = 2;
        }
        bool rooted = pos < path.size() && IsSep(path[pos]);
        e.hostRooted = !hasDrive && !path.empty() && path[0] == '/';
        if (!e.hostRooted && (!hasDrive || !rooted)) {
            std::string cwd = HostCurrentDir();
            DriveHit cur = FindCurrentDrive(cwd);
            if (!hasDrive) e.drive = cur.letter;
            if (!rooted) {
                if (e.drive != 0 && e.drive == cur.letter)
                    base = CwdOnDrive(cwd, cur);
                else if (e.drive == 0)
                    base = HostComponents(cwd);
                // another drive: the process has one current directory, so a
                // drive that does not hold it starts at its root
            }
        }
    } else if (path.empty() || path[0] != '/') {
        base = HostComponents(HostCurrentDir());
    }
    e.comps = base;
    for (const std::string& c : SplitComponents(path, pos)) {
        if (c == ".") continue;
        if (c == "..") {
            if (!e.comps.empty()) e.comps.pop_back();
            continue;
        }
        e.comps.push_back({c, Cp437ToUtf8(c)});
    }
    e.trailingSep = path.size() > pos && IsSep(path.back()) && !e.comps.empty();
    return e;
}

std::string Format(const Expanded& e) {
    char sep = e.dos ? '\\' : '/';
    std::string out;
    if (e.dos && e.drive) {
        out += e.drive;
        out += ':';
    }
    out += e.hostRooted ? '/' : sep;
    for (size_t i = 0; i < e.comps.size(); ++i) {
        if (i) out += sep;
        out += e.comps[i].text;
    }
    if (e.trailingSep) out += sep;
    return out;
}

// The first entry of dir whose name matches name without regard to case: 0 when
// there is one, ENOENT when not, EMFILE or ENFILE when the directory could not be
// read for want of descriptors (the name may well be there then).
int FindNoCase(const std::string& dir, const std::string& name, std::string& found) {
    DIR* d = opendir(dir.c_str());
    if (!d) return errno == EMFILE || errno == ENFILE ? errno : ENOENT;
    int rc = ENOENT;
    while (dirent* ent = readdir(d)) {
        if (SameNameNoCase(ent->d_name, name)) {
            found = ent->d_name;
            rc = 0;
            break;
        }
    }
    closedir(d);
    return rc;
}

struct Resolved {
    std::string host;    // the entry as found, or as a new name would be spelled
    std::string spelled; // the last component as the text spells it for a new name
    bool exists = false; // the last component was found
    bool exact = false;  // ... with the text's own spelling
    mode_t mode = 0;     // the entry's lstat mode when it was found, else 0
};

// The last component of a path in an existing directory: its exact spelling, else
// the first entry that matches it without regard to case, else a new name.
// known: the lstat of the exact spelling when the caller already made it
int ResolveLast(const std::string& dir, const std::string& name, bool dos, Resolved& r,
                const struct stat* known = nullptr, bool knownMissing = false) {
    std::string cand = JoinHost(dir, name);
    struct stat st {};
    if (known) st = *known;
    bool found = known || (!knownMissing && lstat(cand.c_str(), &st) == 0);
    bool exact = found;
    if (found) {
        r.mode = st.st_mode;
    } else {
        if (!knownMissing && errno != ENOENT) return MapErrno(errno, true);
        std::string match;
        int err = FindNoCase(dir, name, match);
        if (err == 0) {
            cand = JoinHost(dir, match);
            found = true;
        } else if (err != ENOENT) {
            return MapErrno(err);
        }
    }
    // DOS names carry no case; the mailers look for lower case
    r.spelled = JoinHost(dir, dos ? LowerAscii(name) : name);
    r.host = found ? cand : r.spelled;
    r.exists = found;
    r.exact = exact;
    return kOk;
}

int Resolve(const std::string& path, Resolved& r) {
    if (path.find('\0') != std::string::npos) return kPathNotFound;
    Expanded e = Expand(path);
    std::string host = "/";
    if (e.drive) {
        host = DriveRoot(e.drive);
        if (host.empty()) return kPathNotFound;
    }
    r = Resolved{};
    if (e.comps.empty()) {
        struct stat st {};
        if (stat(host.c_str(), &st) != 0) return MapErrno(errno, false);
        if (!S_ISDIR(st.st_mode)) return kPathNotFound;
        r.host = r.spelled = host;
        r.exists = r.exact = true;
        return kOk;
    }
    for (const Comp& c : e.comps)
        if (c.host.size() > NAME_MAX) return kPathNotFound;
    // Most paths are spelled as on disk: one lstat of the whole path, or of its
    // directory for a new name, instead of a look at every component.
    std::string dir = host;
    for (size_t i = 0; i + 1 < e.comps.size(); ++i) dir = JoinHost(dir, e.comps[i].host);
    const std::string& lastName = e.comps.back().host;
    struct stat st {};
    if (lstat(JoinHost(dir, lastName).c_str(), &st) == 0)
        return ResolveLast(dir, lastName, e.dos, r, &st);
    if (errno == ENOENT && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return ResolveLast(dir, lastName, e.dos, r, nullptr, true);
    for (size_t i = 0; i + 1 < e.comps.size(); ++i) {
        const std::string& name = e.comps[i].host;
        std::string cand = JoinHost(host, name);
        if (lstat(cand.c_str(), &st) != 0) {
            if (errno != ENOENT) return MapErrno(errno, false);
            std::string match;
            int err = FindNoCase(host, name, match);
            if (err != 0) return err == ENOENT ? kPathNotFound : MapErrno(err);
            cand = JoinHost(host, match);
        }
        if (stat(cand.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kPathNotFound;
        host = cand;
    }
    return ResolveLast(host, lastName, e.dos, r);
}

// The host path of a text spelled as on disk, made without the lookup's lists of
// components: an absolute text (a POSIX path, a DOS text that starts with '/', a
// drive with its root) of ASCII names, none of them "." or "..". Most paths of a
// run are such texts; the others go through Expand and Resolve.
struct Direct {
    std::string host; // every component as the text spells it
    size_t name = 0;  // where the last component starts in host
    bool dos = false;
};

bool DirectHost(const std::string& path, Direct& d) {
    size_t i = 0;
    if (!path.empty() && path[0] == '/') {
        d.host.clear();
    } else if (HasDrive(path) && path.size() > 2 && IsSep(path[2])) {
        d.host = DriveRoot(path[0]);
        if (d.host.empty()) return false;
        if (d.host == "/") d.host.clear();
        i = 2;
    } else {
        return false;
    }
    d.dos = IsDosForm(path);
    bool any = false;
    while (i < path.size()) {
        if (IsSep(path[i])) {
            ++i;
            continue;
        }
        size_t start = i;
        for (; i < path.size() && !IsSep(path[i]); ++i) {
            unsigned char c = static_cast<unsigned char>(path[i]);
            if (c == 0 || c >= 0x80) return false;
        }
        size_t len = i - start;
        bool dots = path[start] == '.' && (len == 1 || (len == 2 && path[start + 1] == '.'));
        if (dots || len > NAME_MAX) return false;
        d.host += '/';
        d.name = d.host.size();
        d.host.append(path, start, len);
        any = true;
    }
    return any;
}

bool SameNameNoCase(const char* entry, const std::string& name) {
    size_t i = 0;
    for (; entry[i] != '\0'; ++i)
        if (i >= name.size() || AsciiLower(entry[i]) != AsciiLower(name[i])) return false;
    return i == name.size();
}

// 1 when the open directory holds an entry of that name in any case, 0 when not,
// -1 when it cannot be read: one pass, no entry looked at twice.
int NameTaken(int dirFd, const std::string& name) {
    alignas(8) char buf[32768];
    for (;;) {
        ssize_t n = getdents64(dirFd, buf, sizeof buf);
        if (n < 0) return -1;
        if (n == 0) return 0;
        for (ssize_t at = 0; at < n;) {
            const auto* ent = reinterpret_cast<const struct dirent64*>(buf + at);
            if (SameNameNoCase(ent->d_name, name)) return 1;
            at += ent->d_reclen;
        }
    }
}

// The exact spelling does not settle it: the lookup decides.
constexpr int kLookup = -1;

// The directory part of a direct host path.
std::string DirectDir(const Direct& d) {
    return d.name > 1 ? d.host.substr(0, d.name - 1) : "/";
}

// After the exact spelling was not found: 2 when its directory holds no other
// spelling either, else kLookup.
int MissingInEverySpelling(const Direct& d) {
    int dirFd = open(DirectDir(d).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return kLookup;
    int taken = NameTaken(dirFd, d.host.substr(d.name));
    close(dirFd);
    return taken == 0 ? kFileNotFound : kLookup;
}

// A stat of a path: at once for the exact spelling, else through the lookup.
int StatPath(const std::string& path, struct stat& st, std::string& host) {
    Direct d;
    if (path.find('\0') == std::string::npos && DirectHost(path, d)) {
        if (stat(d.host.c_str(), &st) == 0) {
            host = std::move(d.host);
            return kOk;
        }
        if (errno == ENOENT && MissingInEverySpelling(d) == kFileNotFound) return kFileNotFound;
    }
    Resolved r;
    int rc = Resolve(path, r);
    if (rc != kOk) return rc;
    if (stat(r.host.c_str(), &st) != 0) return MapErrno(errno);
    host = std::move(r.host);
    return kOk;
}

// ---------------------------------------------------------------------------
// Share modes: open-file-description locks on sentinel bytes far beyond any real
// file size. Each open holds a shared lock on the byte of each access it has and
// each access it denies; the check and the taking of those locks happen under a
// short exclusive lock on the guard byte.

constexpr off_t kLockBase = 0x7FFFFFFF00000000LL;
enum : off_t {
    kGuardByte = 0,
    kReadByte = 1,
    kWriteByte = 2,
    kDenyReadByte = 3,
    kDenyWriteByte = 4,
};
constexpr int kGuardTries = 3000; // one millisecond apart

struct ShareWish {
    bool read = false, write = false, denyRead = false, denyWrite = false;
};

ShareWish WishOf(Access access, Share share) {
    ShareWish w;
    w.read = access != Access::Write;
    w.write = access != Access::Read;
    w.denyRead = share == Share::DenyRead || share == Share::Exclusive;
    w.denyWrite = share == Share::DenyWrite || share == Share::Exclusive;
    return w;
}

int SetLock(int fd, short type, off_t which, off_t len = 1) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = kLockBase + which;
    l.l_len = len;
    return fcntl(fd, F_OFD_SETLK, &l);
}

// 1 when another open holds a lock in the range, 0 when not, -1 when the file
// system has no record locks.
int HeldElsewhere(int fd, off_t which, off_t len = 1) {
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = kLockBase + which;
    l.l_len = len;
    if (fcntl(fd, F_OFD_GETLK, &l) != 0) return -1;
    return l.l_type != F_UNLCK ? 1 : 0;
}

void PauseMs(long ms) {
    timespec ts{0, ms * 1000000L};
    nanosleep(&ts, nullptr);
}

// 0 taken, 1 still busy after the tries, -1 no record locks here.
int TakeGuard(int fd) {
    for (int i = 0; i < kGuardTries; ++i) {
        if (SetLock(fd, F_WRLCK, kGuardByte) == 0) return 0;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return -1;
        PauseMs(1);
    }
    return 1;
}

// For a descriptor that cannot take the guard: wait while another open holds it.
int WaitGuardFree(int fd) {
    for (int i = 0; i < kGuardTries; ++i) {
        int held = HeldElsewhere(fd, kGuardByte);
        if (held <= 0) return held;
        PauseMs(1);
    }
    return 1;
}

void ReleaseGuard(int fd) {
    SetLock(fd, F_UNLCK, kGuardByte);
}

// The bytes of a wish as runs of neighbours, so that a test or a lock of a run is
// one call: reading and writing, or the access and its denials, lie side by side.
template <typename Fn> int ForEachRun(const bool (&bytes)[5], Fn fn) {
    for (off_t b = 1; b <= 4; ++b) {
        if (!bytes[b]) continue;
        off_t end = b;
        while (end + 1 <= 4 && bytes[end + 1]) ++end;
        int rc = fn(b, end - b + 1);
        if (rc != 0) return rc;
        b = end;
    }
    return 0;
}

// 1 conflict, 0 none, -1 no record locks.
int Conflicts(int fd, const ShareWish& w) {
    bool test[5] = {};
    test[kDenyReadByte] = w.read;
    test[kDenyWriteByte] = w.write;
    test[kReadByte] = w.denyRead;
    test[kWriteByte] = w.denyWrite;
    return ForEachRun(test, [fd](off_t start, off_t len) { return HeldElsewhere(fd, start, len); });
}

void SetOwnLocks(int fd, const ShareWish& w, short type) {
    bool own[5] = {};
    own[kReadByte] = w.read;
    own[kWriteByte] = w.write;
    own[kDenyReadByte] = w.denyRead;
    own[kDenyWriteByte] = w.denyWrite;
    ForEachRun(own, [fd, type](off_t start, off_t len) {
        SetLock(fd, type, start, len);
        return 0;
    });
}

int TakeShareLocks(int fd, bool fdRead, bool fdWrite, const ShareWish& w) {
    // Every open takes its own locks first and checks after, so of two opens that
    // exclude each other at least one sees the other. Opens that deny something go
    // one at a time under the guard, so that of many such opens only one wins; an
    // open that denies nothing needs no guard (it is most opens: logs, flow files).
    bool denies = w.denyRead || w.denyWrite;
    bool guarded = false;
    if (denies && fdWrite) {
        int g = TakeGuard(fd);
        if (g < 0) return kOk; // no record locks on this file system: nothing to see
        if (g > 0) return kAccessDenied;
        guarded = true;
    }
    if (fdRead) SetOwnLocks(fd, w, F_RDLCK);
    // a read-only descriptor that denies cannot take the guard: it waits until no
    // guarded open is half-way; two such opens may then both fail, never both pass
    int c = denies && !guarded ? WaitGuardFree(fd) : 0;
    if (c == 0) c = Conflicts(fd, w);
    if (c > 0) SetOwnLocks(fd, w, F_UNLCK);
    if (guarded) ReleaseGuard(fd);
    return c > 0 ? kAccessDenied : kOk;
}

// Holds a file still while it is deleted or renamed: 5 when another open holds it.
struct HeldCheck {
    int fd = -1;
    // closing lets go of the guard too: the locks belong to this open alone
    ~HeldCheck() {
        if (fd >= 0) close(fd);
    }
};

int CheckNotHeld(const std::string& host, HeldCheck& hc) {
    const int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    hc.fd = open(host.c_str(), O_RDWR | flags);
    bool writable = hc.fd >= 0;
    if (hc.fd < 0) hc.fd = open(host.c_str(), O_RDONLY | flags);
    if (hc.fd < 0) return kOk; // cannot be opened, so none of ours holds it through us
    if (writable) {
        int g = TakeGuard(hc.fd);
        if (g < 0) return kOk;
        if (g > 0) return kAccessDenied;
    } else {
        int g = WaitGuardFree(hc.fd);
        if (g < 0) return kOk;
        if (g > 0) return kAccessDenied;
    }
    return HeldElsewhere(hc.fd, kReadByte, 4) > 0 ? kAccessDenied : kOk;
}

// ---------------------------------------------------------------------------
// Attributes and times

constexpr const char* kDosAttribXattr = "user.DOSATTRIB";

// The attribute byte of user.DOSATTRIB ("0x20"; Samba may append more after a NUL).
bool ReadDosAttrib(const std::string& host, uint8_t& value) {
    char buf[256];
    ssize_t n = getxattr(host.c_str(), kDosAttribXattr, buf, sizeof buf);
    if (n < 3 || buf[0] != '0' || (buf[1] != 'x' && buf[1] != 'X')) return false;
    unsigned v = 0;
    ssize_t i = 2;
    for (; i < n && i < 6; ++i) {
        char c = buf[i];
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) break;
        v = v * 16 + static_cast<unsigned>(d);
    }
    if (i == 2) return false;
    value = static_cast<uint8_t>(v);
    return true;
}

std::string BaseName(const std::string& host) {
    size_t slash = host.rfind('/');
    return slash == std::string::npos ? host : host.substr(slash + 1);
}

uint8_t AttrOf(const std::string& host, const struct stat& st) {
    uint8_t a = 0;
    bool dir = S_ISDIR(st.st_mode);
    if (dir) a |= kAttrDirectory;
    if (!(st.st_mode & S_IWUSR)) a |= kAttrReadOnly;
    std::string name = BaseName(host);
    if (name.size() > 1 && name[0] == '.' && name != "..") a |= kAttrHidden;
    uint8_t x = 0;
    if (ReadDosAttrib(host, x))
        a |= x & (kAttrHidden | kAttrSystem | kAttrArchive);
    else if (!dir)
        a |= kAttrArchive;
    return a;
}

uint32_t DosTimeOf(time_t t) {
    tm lt{};
    localtime_r(&t, &lt);
    int year = lt.tm_year + 1900;
    if (year < 1980) return (1u << 5 | 1u) << 16; // 1 January 1980, the earliest DOS date
    if (year > 2107) return 0xFF9FBF7Du;          // 31 December 2107, 23:59:58
    DateTime d;
    d.year = static_cast<uint16_t>(year);
    d.month = static_cast<uint8_t>(lt.tm_mon + 1);
    d.day = static_cast<uint8_t>(lt.tm_mday);
    d.hour = static_cast<uint8_t>(lt.tm_hour);
    d.minute = static_cast<uint8_t>(lt.tm_min);
    d.second = static_cast<uint8_t>(lt.tm_sec > 59 ? 59 : lt.tm_sec);
    return PackDosTime(d);
}

// The local time a packed DOS date and time names; false when it is no valid date.
bool TimeOfDos(uint32_t dosTime, timespec& out) {
    DateTime d = UnpackDosTime(dosTime);
    static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > kDays[d.month - 1]) return false;
    bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
    if (d.month == 2 && d.day == 29 && !leap) return false;
    if (d.hour > 23 || d.minute > 59 || d.second > 59) return false;
    tm lt{};
    lt.tm_year = d.year - 1900;
    lt.tm_mon = d.month - 1;
    lt.tm_mday = d.day;
    lt.tm_hour = d.hour;
    lt.tm_min = d.minute;
    lt.tm_sec = d.second;
    lt.tm_isdst = -1;
    time_t t = mktime(&lt);
    if (t == static_cast<time_t>(-1)) return false;
    out.tv_sec = t;
    out.tv_nsec = 0;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Code page 437

std::string Cp437ToUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        uint8_t b = static_cast<uint8_t>(c);
        if (b < 0x80)
            out += c;
        else
            out += Utf8Of(kCp437[b]);
    }
    return out;
}

int UnicodeToCp437(uint32_t codePoint) {
    if (codePoint < 0x80) return static_cast<int>(codePoint);
    for (int i = 0; i < 256; ++i)
        if (kCp437[i] == codePoint && i != 0x20) return i;
    return -1;
}

std::string Utf8ToCp437(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        uint32_t cp = NextCodePoint(text, i);
        int c = -1;
        if (cp < 0x80) {
            c = static_cast<int>(cp);
        } else {
            for (int k = 0x80; k < 256; ++k)
                if (kCp437[k] == cp) {
                    c = k;
                    break;
                }
        }
        out += c < 0 ? '?' : static_cast<char>(c);
    }
    return out;
}

std::string Utf8Of(uint32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

uint32_t Cp437Glyph(uint8_t ch) {
    return kCp437[ch];
}

// ---------------------------------------------------------------------------
// Paths

bool IsDosForm(const std::string& path) {
    return HasDrive(path) || path.find('\\') != std::string::npos;
}

int HostPath(const std::string& path, std::string& host) {
    Resolved r;
    int rc = Resolve(path, r);
    if (rc == kOk) host = r.host;
    return rc;
}

std::string FullPath(const std::string& path) {
    return Format(Expand(path));
}

bool DriveExists(char letter) {
    char c = AsciiUpper(letter);
    return c >= 'A' && c <= 'Z' && !DriveRoot(c).empty();
}

char CurrentDrive() {
    return FindCurrentDrive(HostCurrentDir()).letter;
}

std::string CurrentDir() {
    std::string cwd = HostCurrentDir();
    DriveHit d = FindCurrentDrive(cwd);
    if (!d.letter) return Utf8ToCp437(cwd);
    Expanded e;
    e.dos = true;
    e.drive = d.letter;
    e.comps = CwdOnDrive(cwd, d);
    return Format(e);
}

int SetCurrentDir(const std::string& path) {
    Resolved r;
    int rc = Resolve(path, r);
    if (rc != kOk) return rc;
    if (chdir(r.host.c_str()) != 0) return MapErrno(errno, false);
    return kOk;
}

// ---------------------------------------------------------------------------
// Open files

File::File(File&& other) noexcept
    : fd(other.fd), hostPath(std::move(other.hostPath)), access(other.access),
      sizeAtOpen(other.sizeAtOpen) {
    other.fd = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close(*this);
        fd = other.fd;
        hostPath = std::move(other.hostPath);
        access = other.access;
        sizeAtOpen = other.sizeAtOpen;
        other.fd = -1;
    }
    return *this;
}

File::~File() {
    Close(*this);
}

namespace {

int OpenFlags(OpenMode mode) {
    int flags = O_CLOEXEC | O_NOCTTY;
    if (mode == OpenMode::Append) flags |= O_APPEND;
    return flags;
}

// A descriptor for reading and writing can take the share-mode guard, whatever
// this open is allowed to do; fall back to what the access needs.
int OpenDescriptor(int dirFd, const char* name, int flags, Access access, int& fdMode) {
    fdMode = O_RDWR;
    int fd = openat(dirFd, name, O_RDWR | flags, 0666);
    if (fd < 0 && access != Access::ReadWrite &&
        (errno == EACCES || errno == EROFS || errno == ETXTBSY)) {
        fdMode = access == Access::Read ? O_RDONLY : O_WRONLY;
        fd = openat(dirFd, name, fdMode | flags, 0666);
    }
    return fd;
}

// The share-mode locks (unless the file is closed at once: locks), and the emptying
// for Create, on a descriptor just opened; size is the file's size. The descriptor
// is closed when the open fails.
int FinishOpen(File& f, int fd, int fdMode, const std::string& host, Access access, Share share,
               OpenMode mode, int64_t size, bool locks) {
    int rc = locks
                 ? TakeShareLocks(fd, fdMode != O_WRONLY, fdMode != O_RDONLY, WishOf(access, share))
                 : kOk;
    if (rc == kOk && mode == OpenMode::Create && size > 0) {
        if (fdMode == O_RDONLY)
            rc = kAccessDenied;
        else if (ftruncate(fd, 0) != 0)
            rc = MapErrno(errno, true, kWriteError);
        size = 0;
    }
    if (rc != kOk) {
        close(fd);
        return rc;
    }
    f.fd = fd;
    f.hostPath = host;
    f.access = access;
    f.sizeAtOpen = size;
    return kOk;
}

// A file that exists with the text's own spelling, opened without a lookup: the
// open itself finds it, and one fstat tells what it is. Nothing is created here,
// since a missing name may exist in another spelling.
int OpenSpelled(File& f, const std::string& host, Access access, Share share, OpenMode mode,
                bool& missing) {
    // O_NONBLOCK: no hang on a FIFO or a device; it is left on for a plain file,
    // where reads and writes do not heed it
    int fdMode = O_RDWR;
    int fd = OpenDescriptor(AT_FDCWD, host.c_str(), OpenFlags(mode) | O_NONBLOCK, access, fdMode);
    if (fd < 0) {
        // missing, another spelling, or a lease to wait for
        missing = errno == ENOENT;
        return kLookup;
    }
    struct stat st {};
    bool wantWrite = access != Access::Read;
    int rc = kOk;
    // a pipe or socket under a file's name would block the first read for ever
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode))) rc = kAccessDenied;
    // read-only holds for root too
    else if ((wantWrite || mode == OpenMode::Create) && !(st.st_mode & S_IWUSR))
        rc = kAccessDenied;
    else if (S_ISCHR(st.st_mode))
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (rc != kOk) {
        close(fd);
        return rc;
    }
    return FinishOpen(f, fd, fdMode, host, access, share, mode, st.st_size, true);
}

// A new file whose directory is spelled as on disk: one pass over the directory
// shows that no name of any case is taken, and the file is made through the same
// descriptor. A taken name goes to the lookup, which says why; so does a failure
// of a mode that may also open an existing file.
int OpenNew(File& f, const Direct& d, Access access, Share share, OpenMode mode, bool locks) {
    std::string dir = DirectDir(d);
    std::string name = d.host.substr(d.name);
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return kLookup;
    if (NameTaken(dirFd, name) != 0) {
        close(dirFd);
        return kLookup;
    }
    // DOS names carry no case; the mailers look for lower case
    if (d.dos) name = LowerAscii(name);
    int fdMode = O_RDWR;
    int fd =
        OpenDescriptor(dirFd, name.c_str(), OpenFlags(mode) | O_CREAT | O_EXCL, access, fdMode);
    int err = errno;
    close(dirFd);
    if (fd < 0) return mode == OpenMode::CreateNew ? MapErrno(err) : kLookup;
    // made by O_EXCL: a new, empty plain file, nothing to look at
    return FinishOpen(f, fd, fdMode, JoinHost(dir, name), access, share, mode, 0, locks);
}

int OpenPath(File& f, const std::string& path, Access access, Share share, OpenMode mode,
             bool locks) {
    Close(f);
    Direct d;
    if (path.find('\0') == std::string::npos && DirectHost(path, d)) {
        bool missing = mode == OpenMode::CreateNew;
        int rc = missing ? kLookup : OpenSpelled(f, d.host, access, share, mode, missing);
        if (rc == kLookup && missing)
            rc = mode == OpenMode::Existing ? MissingInEverySpelling(d)
                                            : OpenNew(f, d, access, share, mode, locks);
        if (rc != kLookup) return rc;
    }
    Resolved r;
    int rc = Resolve(path, r);
    if (rc != kOk) return rc;
    const std::string& host = r.host;
    bool wantWrite = access != Access::Read;
    struct stat st {};
    // a plain file found by the lookup needs no second look, and cannot block an open
    bool plain = S_ISREG(r.mode);
    if (plain) st.st_mode = r.mode;
    bool exists = plain || stat(host.c_str(), &st) == 0;
    if (!exists) {
        if (errno != ENOENT) return MapErrno(errno);
        if (mode == OpenMode::Existing) return kFileNotFound;
    } else {
        if (S_ISDIR(st.st_mode)) return kAccessDenied;
        if (mode == OpenMode::CreateNew) return kAccessDenied;
        // read-only holds for root too
        if ((wantWrite || mode == OpenMode::Create) && !(st.st_mode & S_IWUSR))
            return kAccessDenied;
    }
    int flags = OpenFlags(mode);
    if (!plain) flags |= O_NONBLOCK; // no hang on a FIFO in the outbound
    if (mode == OpenMode::CreateNew)
        flags |= O_CREAT | O_EXCL;
    else if (mode != OpenMode::Existing)
        flags |= O_CREAT;
    int fdMode = O_RDWR;
    int fd = OpenDescriptor(AT_FDCWD, host.c_str(), flags, access, fdMode);
    if (fd < 0) return MapErrno(errno);
    if (!plain) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // a pipe or socket under a file's name would block the first read for ever
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode))) {
        close(fd);
        return kAccessDenied;
    }
    return FinishOpen(f, fd, fdMode, host, access, share, mode, st.st_size, locks);
}

} // namespace

int Open(File& f, const std::string& path, Access access, Share share, OpenMode mode) {
    return OpenPath(f, path, access, share, mode, true);
}

int CreateNewFile(const std::string& path) {
    File f;
    // nothing was written, so there is nothing a failed close could lose
    return CreateNewFile(path, f);
}

int CreateNewFile(const std::string& path, File& f) {
    return OpenPath(f, path, Access::Write, Share::DenyNone, OpenMode::CreateNew, false);
}

int Read(File& f, void* buf, size_t n, size_t& got) {
    got = 0;
    if (!f.IsOpen()) return kFileNotOpen;
    if (f.access == Access::Write) return kAccessDenied;
    char* p = static_cast<char*>(buf);
    while (got < n) {
        ssize_t r = read(f.fd, p + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            int rc = MapErrno(errno, true, kReadError);
            return rc == kWriteError ? kReadError : rc;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return kOk;
}

int ReadExact(File& f, void* buf, size_t n) {
    size_t got = 0;
    int rc = Read(f, buf, n, got);
    if (rc != kOk) return rc;
    return got == n ? kOk : kReadError;
}

int ReadAt(File& f, int64_t pos, void* buf, size_t n, size_t& got) {
    got = 0;
    if (!f.IsOpen()) return kFileNotOpen;
    if (f.access == Access::Write) return kAccessDenied;
    if (pos < 0) return kInvalidParameter;
    char* p = static_cast<char*>(buf);
    while (got < n) {
        ssize_t r =
            pread(f.fd, p + got, n - got, static_cast<off_t>(pos) + static_cast<off_t>(got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return kReadError;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return kOk;
}

namespace {

// Writes n bytes at pos, or at the file position when pos is negative.
int WriteAll(File& f, int64_t pos, const void* buf, size_t n) {
    if (!f.IsOpen()) return kFileNotOpen;
    if (f.access == Access::Read) return kAccessDenied;
    const char* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < n) {
        ssize_t w = pos < 0 ? write(f.fd, p + done, n - done)
                            : pwrite(f.fd, p + done, n - done,
                                     static_cast<off_t>(pos) + static_cast<off_t>(done));
        if (w < 0) {
            if (errno == EINTR) continue;
            return kWriteError;
        }
        if (w == 0) return kWriteError;
        done += static_cast<size_t>(w);
    }
    return kOk;
}

} // namespace

int Write(File& f, const void* buf, size_t n) {
    return WriteAll(f, -1, buf, n);
}

int WriteAt(File& f, int64_t pos, const void* buf, size_t n) {
    if (pos < 0) return f.IsOpen() ? kInvalidParameter : kFileNotOpen;
    return WriteAll(f, pos, buf, n);
}

int Seek(File& f, int64_t pos) {
    if (!f.IsOpen()) return kFileNotOpen;
    if (pos < 0) return kInvalidParameter;
    if (lseek(f.fd, static_cast<off_t>(pos), SEEK_SET) < 0) return kInvalidParameter;
    return kOk;
}

namespace {

int PositionAt(File& f, int whence, int64_t& pos) {
    if (!f.IsOpen()) return kFileNotOpen;
    off_t p = lseek(f.fd, 0, whence);
    if (p < 0) return kInvalidParameter;
    pos = p;
    return kOk;
}

} // namespace

int SeekEnd(File& f, int64_t& pos) {
    return PositionAt(f, SEEK_END, pos);
}

int Tell(File& f, int64_t& pos) {
    return PositionAt(f, SEEK_CUR, pos);
}

int SetAppending(File& f) {
    if (!f.IsOpen()) return kFileNotOpen;
    int flags = fcntl(f.fd, F_GETFL);
    if (flags < 0 || fcntl(f.fd, F_SETFL, flags | O_APPEND) != 0) return kAccessDenied;
    return kOk;
}

int FileSize(File& f, int64_t& size) {
    if (!f.IsOpen()) return kFileNotOpen;
    struct stat st {};
    if (fstat(f.fd, &st) != 0) return kReadError;
    size = st.st_size;
    return kOk;
}

int Truncate(File& f, int64_t size) {
    if (!f.IsOpen()) return kFileNotOpen;
    if (f.access == Access::Read) return kAccessDenied;
    if (size < 0) return kInvalidParameter;
    if (ftruncate(f.fd, static_cast<off_t>(size)) != 0) return MapErrno(errno, true, kWriteError);
    return kOk;
}

int GetFileTime(File& f, uint32_t& dosTime) {
    if (!f.IsOpen()) return kFileNotOpen;
    struct stat st {};
    if (fstat(f.fd, &st) != 0) return kReadError;
    dosTime = DosTimeOf(st.st_mtim.tv_sec);
    return kOk;
}

int SetFileTime(File& f, uint32_t dosTime) {
    if (!f.IsOpen()) return kFileNotOpen;
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    if (!TimeOfDos(dosTime, times[1])) return kInvalidParameter;
    if (futimens(f.fd, times) != 0) return MapErrno(errno);
    return kOk;
}

int CopyFileTime(File& from, File& to) {
    if (!from.IsOpen() || !to.IsOpen()) return kFileNotOpen;
    struct stat st {};
    if (fstat(from.fd, &st) != 0) return kReadError;
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = st.st_mtim;
    if (futimens(to.fd, times) != 0) return MapErrno(errno);
    return kOk;
}

bool SameFile(const File& a, const File& b) {
    struct stat sa {
    }, sb{};
    if (!a.IsOpen() || !b.IsOpen() || fstat(a.fd, &sa) != 0 || fstat(b.fd, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int Close(File& f) {
    if (!f.IsOpen()) return kOk;
    int rc = close(f.fd) == 0 || errno == EINTR ? kOk : kWriteError;
    f.fd = -1;
    return rc;
}

// ---------------------------------------------------------------------------
// Files and directories by name

int DeleteFile(const std::string& path) {
    Direct d;
    struct stat st {};
    std::string host;
    bool direct = path.find('\0') == std::string::npos && DirectHost(path, d);
    if (direct && lstat(d.host.c_str(), &st) == 0) {
        host = std::move(d.host);
    } else if (direct && errno == ENOENT && MissingInEverySpelling(d) == kFileNotFound) {
        return kFileNotFound;
    } else {
        Resolved r;
        int rc = Resolve(path, r);
        if (rc != kOk) return rc;
        if (lstat(r.host.c_str(), &st) != 0) return MapErrno(errno);
        host = std::move(r.host);
    }
    // files and links only: a device or FIFO named as a file is never removed
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return kAccessDenied;
    HeldCheck hc;
    if (S_ISREG(st.st_mode)) {
        if (!(st.st_mode & S_IWUSR)) return kAccessDenied;
        int rc = CheckNotHeld(host, hc);
        if (rc != kOk) return rc;
    }
    if (unlink(host.c_str()) != 0) return MapErrno(errno);
    return kOk;
}

int DeleteOpenFile(File& f) {
    if (!f.IsOpen()) return kFileNotOpen;
    // As DeleteFile: refused while another open holds the file, and the guard keeps
    // an open from slipping in between the look and the removal. The descriptor
    // can write, so it takes the guard itself.
    int rc = kOk;
    int g = TakeGuard(f.fd);
    if (g > 0 || (g == 0 && HeldElsewhere(f.fd, kReadByte, 4) > 0))
        rc = kAccessDenied;
    else if (unlink(f.hostPath.c_str()) != 0)
        rc = MapErrno(errno);
    Close(f); // lets go of the guard
    return rc;
}

int ReplaceFile(const std::string& from, const std::string& to) {
    Resolved src, dst;
    int rc = Resolve(from, src);
    if (rc != kOk) return rc;
    struct stat st {};
    if (lstat(src.host.c_str(), &st) != 0) return MapErrno(errno);
    if (!S_ISREG(st.st_mode)) return kAccessDenied;
    rc = Resolve(to, dst);
    if (rc != kOk) return rc;
    // the target is replaced only where it could have been written: not read-only,
    // and no holder denies writing; a reader keeps the old contents it has open
    File target;
    if (dst.exists) {
        rc = Open(target, to, Access::Write, Share::DenyNone, OpenMode::Existing);
        if (rc != kOk) return rc;
    }
    if (rename(src.host.c_str(), dst.host.c_str()) != 0) return MapErrno(errno, false);
    return kOk;
}

int Rename(const std::string& from, const std::string& to) {
    Resolved src, dst;
    int rc = Resolve(from, src);
    if (rc != kOk) return rc;
    struct stat st {};
    if (lstat(src.host.c_str(), &st) != 0) return MapErrno(errno);
    if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) return kAccessDenied;
    rc = Resolve(to, dst);
    if (rc != kOk) return rc;
    std::string target = dst.host;
    if (dst.exists) {
        struct stat ts {};
        if (lstat(dst.host.c_str(), &ts) == 0 && (ts.st_dev != st.st_dev || ts.st_ino != st.st_ino))
            return kAccessDenied;
        // the target found is the source itself: a change of case only
        if (dst.exact || dst.spelled == src.host) return kOk;
        target = dst.spelled;
    }
    HeldCheck hc;
    if (S_ISREG(st.st_mode)) {
        rc = CheckNotHeld(src.host, hc);
        if (rc != kOk) return rc;
    }
    if (renameat2(AT_FDCWD, src.host.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return kOk;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return MapErrno(errno, false);
    // a file system without RENAME_NOREPLACE
    struct stat ts {};
    if (lstat(target.c_str(), &ts) == 0) return kAccessDenied;
    if (rename(src.host.c_str(), target.c_str()) != 0) return MapErrno(errno, false);
    return kOk;
}

int MakeDir(const std::string& path) {
    Resolved r;
    int rc = Resolve(path, r);
    if (rc != kOk) return rc;
    if (r.exists) return kAccessDenied;
    if (mkdir(r.host.c_str(), 0777) != 0) return MapErrno(errno, false);
    return kOk;
}

int RemoveDir(const std::string& path) {
    Resolved r;
    int rc = Resolve(path, r);
    if (rc != kOk) return rc;
    if (!r.exists) return kPathNotFound;
    if (rmdir(r.host.c_str()) != 0) return MapErrno(errno, false);
    return kOk;
}

int QueryPathInfo(const std::string& path, FileInfo& info) {
    struct stat st {};
    std::string host;
    int rc = StatPath(path, st, host);
    if (rc != kOk) return rc;
    info.attr = AttrOf(host, st);
    info.size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
    info.dosTime = DosTimeOf(st.st_mtim.tv_sec);
    return kOk;
}

int QueryPathSize(const std::string& path, int64_t& size) {
    struct stat st {};
    std::string host;
    int rc = StatPath(path, st, host);
    if (rc == kOk) size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
    return rc;
}

bool FileExists(const std::string& path) {
    FileInfo info;
    return QueryPathInfo(path, info) == kOk && !(info.attr & (kAttrDirectory | kAttrSystem));
}

bool DirectoryExists(const std::string& path) {
    if (HasDrive(path) && (path.size() == 2 || (path.size() == 3 && IsSep(path[2]))))
        return DriveExists(path[0]);
    FileInfo info;
    return QueryPathInfo(path, info) == kOk && (info.attr & kAttrDirectory);
}

int SetAttributes(const std::string& path, uint8_t attr) {
    Resolved r;
    int rc = Resolve(path, r);
    if (rc != kOk) return rc;
    struct stat st {};
    if (stat(r.host.c_str(), &st) != 0) return MapErrno(errno);
    bool dir = S_ISDIR(st.st_mode);
    uint8_t kept = attr & (kAttrHidden | kAttrSystem | kAttrArchive);
    uint8_t old = 0;
    bool hadXattr = ReadDosAttrib(r.host, old);
    // without the attribute a file counts as archive only
    bool needXattr = hadXattr || kept != (dir ? 0 : kAttrArchive);
    bool readOnly = attr & kAttrReadOnly;
    mode_t mode = st.st_mode & 07777;
    mode_t newMode =
        readOnly ? mode & ~static_cast<mode_t>(0222) : (mode & S_IWUSR ? mode : mode | S_IWUSR);
    // user extended attributes need write permission, also on a file that is and
    // stays read-only: the owner has it while the text is written
    mode_t during = needXattr && readOnly ? mode | S_IWUSR : newMode;
    if (during != mode && chmod(r.host.c_str(), during) != 0) return MapErrno(errno);
    if (needXattr) {
        char text[8];
        std::snprintf(text, sizeof text, "0x%x",
                      static_cast<unsigned>(kept | (readOnly ? kAttrReadOnly : 0) |
                                            (dir ? kAttrDirectory : 0)));
        if (setxattr(r.host.c_str(), kDosAttribXattr, text, std::strlen(text), 0) != 0 &&
            errno != ENOTSUP) {
            int err = errno;
            if (during != mode) chmod(r.host.c_str(), mode);
            return MapErrno(err);
        }
    }
    if (newMode != during && chmod(r.host.c_str(), newMode) != 0) return MapErrno(errno);
    return kOk;
}

int GetPathTime(const std::string& path, uint32_t& dosTime) {
    FileInfo info;
    int rc = QueryPathInfo(path, info);
    if (rc == kOk) dosTime = info.dosTime;
    return rc;
}

int SetPathTime(const std::string& path, uint32_t dosTime) {
    Resolved r;
    int rc = Resolve(path, r);
    if (rc != kOk) return rc;
    if (!r.exists) return kFileNotFound;
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    if (!TimeOfDos(dosTime, times[1])) return kInvalidParameter;
    if (utimensat(AT_FDCWD, r.host.c_str(), times, 0) != 0) return MapErrno(errno);
    return kOk;
}

int FreeSpace(const std::string& path, uint64_t& bytes) {
    Resolved r;
    int rc = Resolve(path, r);
    if (rc != kOk) return rc;
    struct statvfs vfs {};
    if (statvfs(r.host.c_str(), &vfs) != 0) return MapErrno(errno, false);
    bytes = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
    return kOk;
}

// ---------------------------------------------------------------------------
// Directory search

Search::~Search() {
    FindClose(*this);
}

void FindClose(Search& s) {
    if (s.dir) closedir(static_cast<DIR*>(s.dir));
    s.dir = nullptr;
}

bool MatchesPattern(const std::string& name, const std::string& pattern) {
    auto glob = [](const std::string& n, const std::string& p) {
        // iterative: odd runs of '*' cost no recursion
        size_t ni = 0, pi = 0, starP = std::string::npos, starN = 0;
        while (ni < n.size()) {
            if (pi < p.size() && (p[pi] == '?' || AsciiLower(p[pi]) == AsciiLower(n[ni]))) {
                ++ni;
                ++pi;
            } else if (pi < p.size() && p[pi] == '*') {
                starP = pi++;
                starN = ni;
            } else if (starP != std::string::npos) {
                pi = starP + 1;
                ni = ++starN;
            } else {
                return false;
            }
        }
        while (pi < p.size() && p[pi] == '*') ++pi;
        return pi == p.size();
    };
    if (glob(name, pattern)) return true;
    // as on DOS: "NAME.*" also finds NAME, and "*." finds names without extension
    if (name.find('.') == std::string::npos && pattern.size() >= 2) {
        if (pattern.compare(pattern.size() - 2, 2, ".*") == 0)
            return glob(name, pattern.substr(0, pattern.size() - 2));
        if (pattern.back() == '.') return glob(name, pattern.substr(0, pattern.size() - 1));
    }
    return false;
}

int FindNext(Search& s, FindEntry& e) {
    DIR* d = static_cast<DIR*>(s.dir);
    if (!d) return kNoMoreFiles;
    const uint8_t hiddenKinds = kAttrHidden | kAttrSystem | kAttrDirectory;
    while (dirent* ent = readdir(d)) {
        std::string name = ent->d_name;
        if (name == "." || name == "..") continue;
        std::string text = Utf8ToCp437(name);
        if (!MatchesPattern(text, s.pattern)) continue;
        struct stat st {};
        if (fstatat(dirfd(d), ent->d_name, &st, 0) != 0) continue;  // gone, or a dangling link
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue; // no FIFOs and devices
        std::string host = JoinHost(s.hostDir, name);
        uint8_t attr = AttrOf(host, st);
        if ((attr & hiddenKinds) & ~(s.attrs & hiddenKinds)) continue;
        e.name = text;
        e.attr = attr;
        e.size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
        e.dosTime = DosTimeOf(st.st_mtim.tv_sec);
        return kOk;
    }
    FindClose(s);
    return kNoMoreFiles;
}

int FindFirst(Search& s, const std::string& pattern, uint8_t attrs, FindEntry& e) {
    FindClose(s);
    if (pattern.find('\0') != std::string::npos) return kPathNotFound;
    size_t cut = pattern.find_last_of("/\\");
    std::string dirText, namePattern;
    if (cut != std::string::npos) {
        dirText = pattern.substr(0, cut + 1);
        namePattern = pattern.substr(cut + 1);
    } else if (HasDrive(pattern)) {
        dirText = pattern.substr(0, 2);
        namePattern = pattern.substr(2);
    } else {
        dirText = ".";
        namePattern = pattern;
    }
    if (Cp437ToUtf8(namePattern).size() > NAME_MAX) return kPathNotFound;
    Resolved r;
    int rc = Resolve(dirText, r);
    if (rc != kOk) return rc;
    struct stat st {};
    if (stat(r.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kPathNotFound;
    DIR* d = opendir(r.host.c_str());
    if (!d) return MapErrno(errno, false);
    s.dir = d;
    s.pattern = namePattern;
    s.hostDir = r.host;
    s.attrs = attrs;
    if (namePattern.empty()) {
        FindClose(s);
        return kNoMoreFiles;
    }
    return FindNext(s, e);
}

} // namespace plat
