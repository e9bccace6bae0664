// Directory searches with DOS wildcards and attribute filters.
#include "platform/files_internal.h"

#include <climits>
#include <dirent.h>

namespace plat {

// Walks one directory and hands back, one at a time, the entries that fit a DOS wildcard and an
// attribute mask. FindFirst splits the pattern into directory and name part, opens the directory
// and stores handle, pattern and mask in the Search, which FindNext then reads on each call. The
// Search owns the handle: it is closed at the end of the listing, by a new FindFirst or by the
// destructor, and the null left behind makes repeated closing harmless.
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
                // Mismatch after a star: let the last star swallow one more character and retry.
                // For "AAB" against "*AB", the second A fails against B, so matching restarts at
                // name index 1 and succeeds.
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
        // "NAME.*" is retried as "NAME", and "*.*" as "*", so names without a dot are found too.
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
        // Flag 0 follows symlinks, so size, time and inode are those of the target.
        if (fstatat(dirfd(d), ent->d_name, &st, 0) != 0) continue;  // gone, or a dangling link
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue; // no FIFOs and devices
        uint8_t attr = AttrOfAt(dirfd(d), s.hostDir, ent->d_name, st);
        // Hidden, system and directory entries appear only if the mask asks for them; other
        // attributes never exclude an entry, so a mask of kAttrDirectory still yields plain files.
        if ((attr & hiddenKinds) & ~(s.attrs & hiddenKinds)) continue;
        e.name = text;
        // The name as on disk, since the code page 437 text in e.name may differ from it.
        s.hostName = name;
        e.attr = attr;
        e.size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
        e.dosTime = DosTimeOf(st.st_mtim.tv_sec);
        e.inode = static_cast<uint64_t>(st.st_ino);
        return kOk;
    }
    FindClose(s);
    return kNoMoreFiles;
}

static int FindFirstUnnoted(Search& s, const std::string& pattern, uint8_t attrs, FindEntry& e) {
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
    // Tested only after the directory was opened, so a missing directory still gives its own
    // error.
    if (namePattern.empty()) {
        FindClose(s);
        return kNoMoreFiles;
    }
    return FindNext(s, e);
}

int FindFirst(Search& s, const std::string& pattern, uint8_t attrs, FindEntry& e) {
    int rc = FindFirstUnnoted(s, pattern, attrs, e);
    return rc == kNoMoreFiles ? rc : NoteFailure(rc, "searching", pattern);
}

} // namespace plat
