// Names of a directory found without regard to case, answered from a listing kept
// for the run: the directory is listed once, and the kernel tells of every name
// that anyone creates, removes or renames there afterwards (inotify). A name is
// looked up in the outbound for every busy flag and new packet, and listing a
// directory of a thousand systems each time costs more than the rest of the toss.
// Only file systems whose changes all pass this kernel are watched; on others
// (network shares) the directory is listed each time.
#include "platform/files_internal.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace plat {

namespace {

constexpr size_t kWatchedDirs = 256;
constexpr uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t kGoneEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

struct WatchedDir {
    std::string dir;
    // lower-case name -> the spellings on disk
    std::unordered_map<std::string, std::vector<std::string>> names;
};

struct Watches {
    int fd = -1;
    bool off = false; // inotify refused once: the run lists as before
    std::unordered_map<int, WatchedDir> byWatch;
    std::unordered_map<std::string, int> byDir;
    std::unordered_set<std::string> unwatched; // on a file system not watched

    ~Watches() {
        if (fd >= 0) close(fd);
    }
};
Watches gWatches;

// 1 local, 0 not, -1 cannot tell (no such directory yet).
int LocalFileSystem(const std::string& dir) {
    struct statfs fs {};
    if (statfs(dir.c_str(), &fs) != 0) return -1;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC: // also ext2 and ext3
    case TMPFS_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
        return 1;
    default:
        return 0;
    }
}

void Add(WatchedDir& w, const std::string& name) {
    std::vector<std::string>& spellings = w.names[LowerAscii(name)];
    for (const std::string& s : spellings)
        if (s == name) return;
    spellings.push_back(name);
}

void Remove(WatchedDir& w, const std::string& name) {
    auto it = w.names.find(LowerAscii(name));
    if (it == w.names.end()) return;
    std::vector<std::string>& spellings = it->second;
    for (size_t i = 0; i < spellings.size(); ++i)
        if (spellings[i] == name) {
            spellings.erase(spellings.begin() + static_cast<long>(i));
            break;
        }
    if (spellings.empty()) w.names.erase(it);
}

void Forget(int wd) {
    auto it = gWatches.byWatch.find(wd);
    if (it == gWatches.byWatch.end()) return;
    gWatches.byDir.erase(it->second.dir);
    gWatches.byWatch.erase(it);
    inotify_rm_watch(gWatches.fd, wd);
}

void ForgetAll() {
    while (!gWatches.byWatch.empty()) Forget(gWatches.byWatch.begin()->first);
}

// Applies what happened since the last look; when the kernel lost events, every
// directory is listed anew at its next look.
void Drain() {
    alignas(struct inotify_event) char buf[16384];
    for (;;) {
        ssize_t n = read(gWatches.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // EAGAIN: nothing more
        for (ssize_t at = 0; at < n;) {
            const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + at);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
            if (ev->mask & IN_Q_OVERFLOW) {
                ForgetAll(); // listed again at the next look
                continue;
            }
            auto it = gWatches.byWatch.find(ev->wd);
            if (it == gWatches.byWatch.end()) continue;
            if (ev->mask & kGoneEvents) {
                Forget(ev->wd);
                continue;
            }
            if (ev->len == 0) continue;
            std::string name = ev->name; // NUL-padded
            if (ev->mask & (IN_CREATE | IN_MOVED_TO))
                Add(it->second, name);
            else if (ev->mask & (IN_DELETE | IN_MOVED_FROM))
                Remove(it->second, name);
        }
    }
}

// The watch of dir, set up and listed on first use; nullptr when it cannot be.
WatchedDir* Watch(const std::string& dir) {
    auto known = gWatches.byDir.find(dir);
    if (known != gWatches.byDir.end()) return &gWatches.byWatch[known->second];
    if (gWatches.off || gWatches.byDir.size() >= kWatchedDirs || gWatches.unwatched.count(dir))
        return nullptr;
    int local = LocalFileSystem(dir);
    if (local <= 0) {
        if (local == 0 && gWatches.unwatched.size() < kWatchedDirs) gWatches.unwatched.insert(dir);
        return nullptr;
    }
    if (gWatches.fd < 0) {
        gWatches.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (gWatches.fd < 0) {
            gWatches.off = true;
            return nullptr;
        }
    }
    // Watched before it is listed: what changes during the listing comes as events.
    int wd = inotify_add_watch(gWatches.fd, dir.c_str(),
                               kNameEvents | kGoneEvents | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (wd < 0) return nullptr;
    if (gWatches.byWatch.count(wd)) {
        // the same directory under another name: one listing serves
        gWatches.byDir[dir] = wd;
        return &gWatches.byWatch[wd];
    }
    DIR* d = opendir(dir.c_str());
    if (!d) {
        inotify_rm_watch(gWatches.fd, wd);
        return nullptr;
    }
    WatchedDir& w = gWatches.byWatch[wd];
    w.dir = dir;
    gWatches.byDir[dir] = wd;
    while (dirent* ent = readdir(d)) Add(w, ent->d_name);
    closedir(d);
    return &w;
}

} // namespace

int WatchedNameTaken(const std::string& dir, const std::string& name) {
    if (gWatches.fd >= 0) Drain();
    WatchedDir* w = Watch(dir);
    if (!w) return -1;
    return w->names.count(LowerAscii(name)) ? 1 : 0;
}

} // namespace plat
