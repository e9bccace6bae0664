// The file services of the original system on Linux: DOS and POSIX path texts,
// drive letters, names found without regard to case, code page 437 names,
// DOS result codes, attributes, share modes, searches and packed file times.
// Nothing above this layer calls POSIX for files.
// Every result code must be looked at: one dropped on purpose (a best-effort
// cleanup) is cast to void beside a word on why that is safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {

// DOS result codes; 0 is success.
enum : int {
    kOk = 0,
    kFileNotFound = 2,
    kPathNotFound = 3,
    kTooManyOpenFiles = 4,
    kAccessDenied = 5,
    kNotSameDevice = 17, // a rename across file systems
    kNoMoreFiles = 18,
    kInvalidParameter = 87, // a file time that is no valid DOS date, a negative seek
    kReadError = 100,
    kWriteError = 101,
    kFileNotOpen = 103,
};

// DOS attribute bits.
enum : uint8_t {
    kAttrReadOnly = 0x01,
    kAttrHidden = 0x02,
    kAttrSystem = 0x04,
    kAttrVolume = 0x08,
    kAttrDirectory = 0x10,
    kAttrArchive = 0x20,
};

enum class Access { Read, Write, ReadWrite };
enum class Share { DenyNone, DenyWrite, DenyRead, Exclusive };

// How an open treats an existing or missing file. An open for reading never makes
// or empties a file: with Access::Read, OpenOrCreate opens an existing file only
// (2 when it is missing), and Create, CreateNew and Append are refused (87).
enum class OpenMode {
    Existing,     // the file must exist
    Create,       // create it, or empty an existing one
    CreateNew,    // create it only when it does not exist (one atomic step); 5 when it does
    OpenOrCreate, // open it, create it when missing
    Append,       // as OpenOrCreate, and every write goes to the end of the file as it is
                  // then, in one step: for logs that several nodes append to at once
};

// An open file. Closing (or destruction) releases its share-mode locks.
struct File {
    int fd = -1;
    std::string hostPath;
    Access access = Access::Read; // what this open may do, whatever the descriptor allows
    int64_t sizeAtOpen = 0;       // the file's size when it was opened

    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    ~File();
    bool IsOpen() const { return fd >= 0; }
};

[[nodiscard]] int Open(File& f, const std::string& path, Access access, Share share,
                       OpenMode mode = OpenMode::Existing);
// As Open, but never through a symbolic link: a name that is one is refused (5 or
// 3), so that nothing is written into the file it points to.
[[nodiscard]] int OpenNoLink(File& f, const std::string& path, Access access, Share share,
                             OpenMode mode = OpenMode::Existing);
// The name is a symbolic link (dangling or not).
bool IsLink(const std::string& path);
// Makes a new, empty file only when no file of that name exists, in one step, and
// closes it at once: a semaphore or a busy flag. 5 when the name is taken. It is
// never open long enough for another open to meet it, so it takes no share mode.
[[nodiscard]] int CreateNewFile(const std::string& path);
// The same, the new file left open in f (still without a share mode), so that
// DeleteOpenFile removes it without looking it up again.
[[nodiscard]] int CreateNewFile(const std::string& path, File& f);
// The same for a caller that has just listed the file's directory and found the name
// in no spelling: made under the spelling a new name gets, in one step, without a
// second look through the directory (which costs as much as the directory is large).
[[nodiscard]] int CreateNewFileListed(const std::string& path, File& f);
// Reads up to n bytes; got is what arrived (0 at the end of the file).
[[nodiscard]] int Read(File& f, void* buf, size_t n, size_t& got);
// Reads exactly n bytes, or fails with 100.
[[nodiscard]] int ReadExact(File& f, void* buf, size_t n);
// Reads up to n bytes at pos without moving the file position.
[[nodiscard]] int ReadAt(File& f, int64_t pos, void* buf, size_t n, size_t& got);
[[nodiscard]] int Write(File& f, const void* buf, size_t n);
// As Write; written is what the file took, also when the disk refused the rest.
[[nodiscard]] int WriteCounted(File& f, const void* buf, size_t n, size_t& written);
// Writes n bytes at pos without moving the file position (not for a file opened
// with Append, whose writes all go to its end).
[[nodiscard]] int WriteAt(File& f, int64_t pos, const void* buf, size_t n);
[[nodiscard]] int Seek(File& f, int64_t pos);     // from the start
[[nodiscard]] int SeekEnd(File& f, int64_t& pos); // to the end; pos is the new position
[[nodiscard]] int Tell(File& f, int64_t& pos);
// From now on every write goes to the end of the file as it is then, in one step:
// for logs and flow files that several nodes append to at the same time.
[[nodiscard]] int SetAppending(File& f);
[[nodiscard]] int FileSize(File& f, int64_t& size);
[[nodiscard]] int Truncate(File& f, int64_t size);
// Waits until what was written has reached the disk (a disk that may be carried
// away next, a source that is erased once its copy is there).
[[nodiscard]] int SyncFile(File& f);
[[nodiscard]] int GetFileTime(File& f, uint32_t& dosTime);
[[nodiscard]] int SetFileTime(File& f, uint32_t dosTime);
// Gives to the modification time of from, to the nanosecond.
[[nodiscard]] int CopyFileTime(File& from, File& to);
// True when both opens are the same file on disk.
bool SameFile(const File& a, const File& b);
// Which file an open is on its disk: the same for the file under any name, another
// for a file made anew under the old name (a log rotated aside).
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
[[nodiscard]] int IdentityOf(const File& f, FileIdentity& id);
[[nodiscard]] int Close(File& f);

[[nodiscard]] int DeleteFile(const std::string& path);
// Deletes the file that f was opened as and closes f; 5 when another open holds it
// (the file stays then, f is closed all the same).
[[nodiscard]] int DeleteOpenFile(File& f);
// Renames or moves a file or directory; an existing target gives 5.
[[nodiscard]] int Rename(const std::string& from, const std::string& to);
// Renames the entry from of dir to the name to in the same directory, taken as
// spelled, for a caller that holds the directory's listing and knows that no entry
// of that name exists in any spelling: no second look through the directory for
// each of many renames. An entry of exactly that spelling gives 5; never replaces.
[[nodiscard]] int RenameInDir(const std::string& dir, const std::string& from,
                              const std::string& to);
// Puts the file from in the place of to in one step (a new file written beside it
// replaces the old one whole); an existing target must be writable and not held
// denying writes. Both must be on the same file system.
[[nodiscard]] int ReplaceFile(const std::string& from, const std::string& to);
// A new file that appears whole or not at all (a message, a copy): written in its
// directory without a name, or where the file system makes no nameless files under
// a hidden temporary name of ours that no search for the system's files matches
// (one a killed run left is removed by the next that makes a file there), and given
// its name in one step once it is whole and on the disk.
struct NewFile {
    File file;            // open for reading and writing
    std::string tempHost; // the hidden temporary name; empty while it has no name
    bool synced = false;
    NewFile() = default;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    ~NewFile(); // a file that never got its name is discarded
    bool IsOpen() const { return file.IsOpen(); }
};
// Starts a new file in the directory of path (3 when that is missing); the name
// itself is not looked at yet.
[[nodiscard]] int BeginNewFile(NewFile& nf, const std::string& path);
// Gives the file the name path in the same file system once what was written is on
// the disk, and closes it. Never replaces: 5 when the name is taken in any spelling,
// and the file stays open, without the name, for another one.
[[nodiscard]] int PlaceNewFile(NewFile& nf, const std::string& path);
// The same, in the place of a file of that name in one step (as ReplaceFile: that
// file must be writable and not held denying writes).
[[nodiscard]] int PlaceNewFileReplacing(NewFile& nf, const std::string& path);
// As PlaceNewFile, for a run that places several files and then makes them lasting
// in one step: the file has its name whole at once (a killed run leaves it whole or
// not at all) and stays open in placed, but it is on the disk only once
// SyncPlacedFiles has been given it.
[[nodiscard]] int PlaceNewFileUnsynced(NewFile& nf, const std::string& path, File& placed);
// Waits until what was written to files is on the disk, then the names of the
// directory dir; closes the files and empties the list, also on failure.
[[nodiscard]] int SyncPlacedFiles(std::vector<File>& files, const std::string& dir);
// Throws away a file that did not get its name.
void DiscardNewFile(NewFile& nf);
// Gives an open file the current time as its modification time.
[[nodiscard]] int StampNow(File& f);
[[nodiscard]] int MakeDir(const std::string& path);
[[nodiscard]] int RemoveDir(const std::string& path);

struct FileInfo {
    uint8_t attr = 0;
    int64_t size = 0;
    uint32_t dosTime = 0;
};
[[nodiscard]] int QueryPathInfo(const std::string& path, FileInfo& info);
// The size alone (0 for a directory), without the look at the attributes.
[[nodiscard]] int QueryPathSize(const std::string& path, int64_t& size);
bool FileExists(const std::string& path); // a plain file, not a directory or system file
bool DirectoryExists(const std::string& path);
// Sets read-only, hidden, system and archive; directory and volume bits are ignored.
[[nodiscard]] int SetAttributes(const std::string& path, uint8_t attr);
[[nodiscard]] int GetPathTime(const std::string& path, uint32_t& dosTime);
[[nodiscard]] int SetPathTime(const std::string& path, uint32_t dosTime);
[[nodiscard]] int FreeSpace(const std::string& path, uint64_t& bytes);

// A directory search; entries come in the directory's order, one at a time, so a
// search of a large folder holds nothing but the open directory.
struct FindEntry {
    std::string name; // as stored, in code page 437
    uint8_t attr = 0;
    int64_t size = 0;
    uint32_t dosTime = 0;
    uint64_t inode = 0; // which file it is on its disk
};
struct Search {
    void* dir = nullptr; // the open directory stream
    std::string pattern;
    std::string hostDir;
    std::string hostName; // the last entry found, as named on disk
    uint8_t attrs = 0;
    Search() = default;
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;
    ~Search();
};
// pattern is a path whose last component may hold * and ?; attrs adds hidden,
// system and directory entries. 3 when the directory is missing, 18 when nothing matches.
[[nodiscard]] int FindFirst(Search& s, const std::string& pattern, uint8_t attrs, FindEntry& e);
[[nodiscard]] int FindNext(Search& s, FindEntry& e); // 18 when no more entries
void FindClose(Search& s);
// Opens the entry the search found last, found through the open directory (no
// walk of its path again), never through a symbolic link (5); share modes as Open.
// Its access time stays as it was where the file is ours. 2 when it is gone. The
// search must not be closed yet.
[[nodiscard]] int OpenFound(const Search& s, File& f, Access access, Share share);
bool MatchesPattern(const std::string& name, const std::string& pattern);
// As OpenFound, for the entry e the search found last, taking what the search saw
// instead of a second look: a directory or (for writing) a read-only entry is
// refused, and sizeAtOpen is the size it was listed with (so read past it: the file
// may have been written since).
[[nodiscard]] int OpenListed(const Search& s, const FindEntry& e, File& f, Access access,
                             Share share);
// One read of up to n bytes: got is what it gave, less than n at the end of a
// plain file (or 0 there).
[[nodiscard]] int ReadOnce(File& f, void* buf, size_t n, size_t& got);

// A folder held open while many of its listed entries are renamed: each rename is
// one call on names relative to it, and takes what the listing saw (name, attributes,
// which file) instead of looking again. Whether another process holds an entry open
// is read for the whole folder from the kernel's table of open-file-description
// locks, once, where that table shows this folder's files as a listing sees them;
// an entry the table lists (or every entry, where it cannot be read) gets the check
// a single rename makes. Closing (or destruction) lets go of the folder.
struct Folder {
    int fd = -1;
    std::string hostDir;
    uint64_t device = 0;
    int locks = -1;               // -1 table not read yet, 0 not usable here, 1 read
    std::vector<uint64_t> locked; // files of this disk with a lock in the table, sorted
    Folder() = default;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();
};
[[nodiscard]] int OpenFolder(Folder& f, const std::string& dir);
// Renames the entry e of the folder's listing to the name to (taken as spelled) in
// the same folder; never replaces (5 for a name taken in that spelling), 5 for a
// read-only entry or one another process holds open, 2 when it is gone.
[[nodiscard]] int RenameListed(Folder& f, const FindEntry& e, const std::string& to);
// Moves the listed entry e into the folder to under the name toName, on the same
// rules, also refused (5) when the name is taken there in another spelling; 17 when
// the two are on different file systems.
[[nodiscard]] int MoveListed(Folder& f, const FindEntry& e, Folder& to, const std::string& toName);
// Opens the listed entry e of the folder as OpenListed does.
[[nodiscard]] int OpenInFolder(Folder& folder, const FindEntry& e, File& f, Access access,
                               Share share);
void CloseFolder(Folder& f);

// The names of the open folder's entries, in the order the directory gives them and
// spelled as on disk ("." and ".." left out), read in a few large reads and without
// a look at any entry.
[[nodiscard]] int ListFolderNames(Folder& f, std::vector<std::string>& hostNames);

// What a look at one entry of a folder found, as a search reports it.
struct ListedLook {
    uint8_t attr = 0;
    int64_t size = 0;
    uint64_t inode = 0;
};
// Looks at named entries of a folder (its type, attributes, which file it is) in an
// order the caller gives, ahead of a caller who takes them one by one: in a folder of
// many entries a helper thread looks while the caller works through the ones before,
// in a small one the caller's own thread looks when asked. Stopping (or destruction)
// ends the helper.
struct FolderLooksState;
struct FolderLooks {
    std::unique_ptr<FolderLooksState> state;
    FolderLooks();
    FolderLooks(FolderLooks&&) noexcept;
    FolderLooks& operator=(FolderLooks&&) noexcept;
    ~FolderLooks();
};
// Starts looking at hostNames[0], hostNames[1], ... of the open folder, which may be
// closed meanwhile; 4 when the looks cannot hold the folder open for themselves.
[[nodiscard]] int StartLooks(FolderLooks& looks, const Folder& f,
                             std::vector<std::string> hostNames);
// hostNames[i] as a search finds it, waiting for the look where it has not been made
// yet; false when the entry is gone or is neither a file nor a directory.
[[nodiscard]] bool LookedAt(FolderLooks& looks, size_t i, ListedLook& look);
void StopLooks(FolderLooks& looks);

// The last operation of this layer that failed, kept for the message of a runtime
// error: "while opening /srv/fido/outbound/00f00005.ilo: No such file or directory".
struct FailedOperation {
    std::string action; // "opening", "deleting"...
    std::string path;   // the path text, or the host path when isHost
    bool isHost = false;
    int code = 0; // 0: nothing failed
};
const FailedOperation& LastFailure();
// The latest of the last few failures that gave code (code 0: none of them did).
const FailedOperation& LastFailureOf(int code);
void ForgetLastFailure();
// "while <action> <host path>: <reason>"; a path on a drive that is not mapped is
// given as written, with UnmappedDriveNote.
std::string DescribeFailure(const FailedOperation& failure);

// Paths.
bool IsDosForm(const std::string& path);
// " (drive C: is not mapped; set KVX_DRIVE_C)" for a path on a drive that is not
// mapped, else empty: the words that tell a sysop why such a file is not found.
std::string UnmappedDriveNote(const std::string& path);
// The host path a path text stands for, for messages: as found where it exists, as
// it would be made where it does not (UTF-8); the text itself on an unmapped drive.
std::string HostFormOf(const std::string& path);
// The host path for a path text: drive mapped, names found without regard to case,
// a missing last component spelled as a new name would be. Gives the result code
// of a failed lookup (3 for an unmapped drive or a missing directory on the way).
[[nodiscard]] int HostPath(const std::string& path, std::string& host);
// Full-path expansion: absolute against the current directory and drive, "." and
// ".." resolved, the text's form kept; ".." at a drive's root stays there.
std::string FullPath(const std::string& path);
bool DriveExists(char letter);
// The current drive letter (upper case), or 0 when no mapped drive holds the
// current directory.
char CurrentDrive();
// The current directory as a text: in DOS form ("C:\MAIL") when a mapped drive holds
// it, else in POSIX form.
std::string CurrentDir();
// The current directory as the host spells it (UTF-8, POSIX form), "/" when unknown.
std::string HostCurrentDir();
[[nodiscard]] int SetCurrentDir(const std::string& path);

// Code page 437 text <-> UTF-8, for names on disk and the terminal. Bytes below
// 0x80 stay as they are; a character that code page 437 lacks becomes '?'.
std::string Cp437ToUtf8(const std::string& text);
std::string Utf8ToCp437(const std::string& text);
// The glyph a PC screen shows for a character cell, also for the control range
// (0x01 a face, 0x10 a right arrow, 0x7F a house); 0x00 shows as a blank.
uint32_t Cp437Glyph(uint8_t ch);
// The UTF-8 bytes of one code point.
std::string Utf8Of(uint32_t codePoint);
// The code page 437 character for a Unicode code point (also the control-range
// glyphs), or -1 when there is none.
[[nodiscard]] int UnicodeToCp437(uint32_t codePoint);

} // namespace plat
