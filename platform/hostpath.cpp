// The host path of a path text: DOS and POSIX forms, mapped drives, names found
// without regard to case, the current directory; and the DOS result codes of errors.
#include "platform/files_internal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace plat {

int MapErrno(int err, bool lastComponent, int other) {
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

namespace {

bool SameNameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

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
// A name of few letters is looked up in each of its spellings instead: a read of the
// whole directory costs as much as the directory is large, and a folder of thousands
// of messages would be read through once for every message made in it. 1 when this
// gave no answer (too many letters, or a look-up failed otherwise than by absence).
constexpr size_t kSpelledLettersMax = 4;

int FindBySpelling(const std::string& dir, const std::string& name, std::string& found) {
    std::vector<size_t> letters;
    for (size_t i = 0; i < name.size(); ++i)
        if (AsciiLower(name[i]) != AsciiUpper(name[i])) letters.push_back(i);
    if (letters.size() > kSpelledLettersMax) return 1;
    std::string spelled = name;
    for (unsigned mask = 0; mask < (1u << letters.size()); ++mask) {
        for (size_t k = 0; k < letters.size(); ++k) {
            char c = name[letters[k]];
            spelled[letters[k]] = (mask >> k) & 1 ? AsciiUpper(c) : AsciiLower(c);
        }
        struct stat st {};
        if (lstat(JoinHost(dir, spelled).c_str(), &st) == 0) {
            found = spelled;
            return 0;
        }
        if (errno != ENOENT) return 1;
    }
    return ENOENT;
}

int FindNoCase(const std::string& dir, const std::string& name, std::string& found) {
    int spelledRc = FindBySpelling(dir, name, found);
    if (spelledRc != 1) return spelledRc;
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

bool SameNameNoCase(const char* entry, const std::string& name) {
    size_t i = 0;
    for (; entry[i] != '\0'; ++i)
        if (i >= name.size() || AsciiLower(entry[i]) != AsciiLower(name[i])) return false;
    return i == name.size();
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

namespace {

int ListedNameTaken(int dirFd, const std::string& name) {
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

} // namespace

int NameTaken(int dirFd, const std::string& dir, const std::string& name) {
    int watched = WatchedNameTaken(dir, name);
    return watched >= 0 ? watched : ListedNameTaken(dirFd, name);
}

// The directory part of a direct host path.
std::string DirectDir(const Direct& d) {
    return d.name > 1 ? d.host.substr(0, d.name - 1) : "/";
}

int MissingInEverySpelling(const Direct& d) {
    std::string dir = DirectDir(d);
    std::string name = d.host.substr(d.name);
    int taken = WatchedNameTaken(dir, name);
    if (taken < 0) {
        int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) return kLookup;
        taken = ListedNameTaken(dirFd, name);
        close(dirFd);
    }
    return taken == 0 ? kFileNotFound : kLookup;
}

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

bool IsDosForm(const std::string& path) {
    return HasDrive(path) || path.find('\\') != std::string::npos;
}

int HostPath(const std::string& path, std::string& host) {
    Resolved r;
    int rc = Resolve(path, r);
    if (rc == kOk) host = r.host;
    return NoteFailure(rc, "finding", path);
}

std::string UnmappedDriveNote(const std::string& path) {
    if (!HasDrive(path) || !DriveRoot(path[0]).empty()) return "";
    char drive = AsciiUpper(path[0]);
    return std::string(" (drive ") + drive + ": is not mapped; set KVX_DRIVE_" + drive + ")";
}

std::string HostFormOf(const std::string& path) {
    Resolved r;
    if (Resolve(path, r) == kOk) return r.host;
    if (!UnmappedDriveNote(path).empty()) return Cp437ToUtf8(path);
    // a directory on the way is missing: the names as they would be made
    Expanded e = Expand(path);
    std::string host = e.drive ? DriveRoot(e.drive) : std::string("/");
    for (const Comp& c : e.comps) host = JoinHost(host, e.dos ? LowerAscii(c.host) : c.host);
    return host;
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
    if (rc != kOk) return NoteFailure(rc, "changing to the directory", path);
    if (chdir(r.host.c_str()) != 0) rc = MapErrno(errno, false);
    return NoteFailure(rc, "changing to the directory", path);
}

} // namespace plat
