#include "netmail/renumber.h"

#include "core/log.h"
#include "core/mailerconfig.h"
#include "core/mailerstatus.h"
#include "core/runcontext.h"
#include "core/semaphores.h"
#include "core/utilconfig.h"
#include "netmail/message.h"
#include "netmail/toss.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "support/fields.h"
#include "support/filemover.h"
#include "support/pathtext.h"
#include "support/text.h"

#include <algorithm>

namespace {

constexpr size_t kSortKeyWidth = 12;
// Message numbers are 16-bit: a folder renumbered past this keeps the rest.
constexpr size_t kHighestMessageNumber = 65535;

// While the message LASTREAD names is renamed, a note of its old and new number
// lies beside LASTREAD: a run killed between the rename and the new pointer
// leaves the note, and the next run puts the pointer right from it.
constexpr const char* kLastReadNoteName = "LASTREAD.MOV";
// Where each of the two is written before it is put in place.
constexpr const char* kLastReadTempName = "LASTREAD.$$$";
constexpr const char* kLastReadNoteTempName = "LASTREAD.MO$";

// The spelling on disk of a file of LASTREAD's family, "" when the folder lacks it:
// known from the folder's listing and this run's own writes, so that no name is
// looked for in every spelling (in a folder of many thousand messages each such
// look costs a listing of it).
std::string OnDisk(const MessageList& list, const char* name) {
    auto at = list.lastReadFiles.find(name);
    return at == list.lastReadFiles.end() ? "" : at->second;
}

// The first words of a file of the folder; false when it is missing or shorter.
// (LASTREAD may hold more than its word; only the first counts.)
bool ReadWords(const std::string& folder, const MessageList& list, const char* name,
               uint16_t* words, size_t count) {
    std::string found = OnDisk(list, name);
    plat::File f;
    if (found.empty() || plat::Open(f, JoinPath(folder, found), plat::Access::Read,
                                    plat::Share::DenyNone) != plat::kOk)
        return false;
    uint8_t bytes[4];
    if (count * 2 > sizeof bytes || plat::ReadExact(f, bytes, count * 2) != plat::kOk) return false;
    for (size_t i = 0; i < count; ++i) words[i] = GetU16(bytes + 2 * i);
    return true;
}

uint16_t ReadLastRead(const std::string& folder, const MessageList& list) {
    uint16_t number = 0;
    return ReadWords(folder, list, kLastReadName, &number, 1) ? number : 0;
}

// Deletes a file of LASTREAD's family where the folder holds it.
void DeleteListed(const std::string& folder, MessageList& list, const char* name) {
    std::string found = OnDisk(list, name);
    if (found.empty()) return;
    int rc = plat::DeleteFile(JoinPath(folder, found));
    // one that stays (held, read-only) stays listed
    if (rc == plat::kOk || rc == plat::kFileNotFound) list.lastReadFiles.erase(name);
}

// Writes the words whole into temp beside the file and puts them in its place in one
// step, so a run killed meanwhile leaves the old file, never a cut one.
int WriteWords(const std::string& folder, MessageList& list, const char* name, const char* tempName,
               const uint16_t* words, size_t count) {
    uint8_t bytes[4];
    for (size_t i = 0; i < count; ++i) PutU16(bytes + 2 * i, words[i]);
    DeleteListed(folder, list, tempName);
    std::string stale = OnDisk(list, tempName); // one that could not be deleted
    plat::File f;
    int rc = stale.empty() ? plat::CreateNewFileListed(JoinPath(folder, tempName), f)
                           : plat::Open(f, JoinPath(folder, stale), plat::Access::Write,
                                        plat::Share::DenyNone, plat::OpenMode::Create);
    if (rc != plat::kOk) return rc;
    // the temporary by its name on disk, which the creation chose
    std::string temp = plat::Utf8ToCp437(f.hostPath);
    std::string tempOnDisk = temp.substr(temp.find_last_of('/') + 1);
    rc = plat::Write(f, bytes, count * 2);
    int closed = plat::Close(f);
    if (rc == plat::kOk) rc = closed;
    std::string found = OnDisk(list, name);
    // a new name is spelled as the folder's form makes new names
    std::string placed = !found.empty()            ? found
                         : plat::IsDosForm(folder) ? LowerCase(name)
                                                   : std::string(name);
    if (rc == plat::kOk)
        rc = !found.empty() ? plat::ReplaceFile(temp, JoinPath(folder, found))
                            : plat::RenameInDir(folder, tempOnDisk, placed);
    if (rc != plat::kOk) {
        // the next run removes a temporary that stays
        if (plat::DeleteFile(temp) != plat::kOk) list.lastReadFiles[tempName] = tempOnDisk;
        return rc;
    }
    list.lastReadFiles.erase(tempName);
    list.lastReadFiles[name] = placed;
    return rc;
}

int WriteLastRead(const std::string& folder, MessageList& list, uint16_t number) {
    return WriteWords(folder, list, kLastReadName, kLastReadTempName, &number, 1);
}

int WriteLastReadNote(const std::string& folder, MessageList& list, uint16_t from, uint16_t to) {
    const uint16_t move[2] = {from, to};
    return WriteWords(folder, list, kLastReadNoteName, kLastReadNoteTempName, move, 2);
}

void LogLastReadFailure(const std::string& folder, int rc, const std::string& tail) {
    LogLine("Error [" + std::to_string(rc) + "] writing " + JoinPath(folder, kLastReadName) + tail);
}

// A note left by a run killed (or out of space) between renaming the message that
// LASTREAD names and writing the new pointer: while the message is found under its
// new number and LASTREAD still holds the old one, the pointer goes after it. False
// when LASTREAD cannot be written: nothing may be renamed then, or the note would
// no longer tell.
bool SettleLastRead(const std::string& folder, MessageList& list) {
    // a run killed while writing them
    for (const char* temp : {kLastReadTempName, kLastReadNoteTempName})
        DeleteListed(folder, list, temp);
    uint16_t move[2] = {0, 0}; // from, to
    if (!ReadWords(folder, list, kLastReadNoteName, move, 2)) {
        DeleteListed(folder, list, kLastReadNoteName); // too short to be one of ours
        return true;
    }
    if (ReadLastRead(folder, list) == move[0] &&
        !PathExists(JoinPath(folder, std::to_string(move[0]) + ".MSG")) &&
        PathExists(JoinPath(folder, std::to_string(move[1]) + ".MSG"))) {
        int rc = WriteLastRead(folder, list, move[1]);
        if (rc != plat::kOk) {
            LogLastReadFailure(folder, rc, ". Aborting !");
            return false;
        }
    }
    DeleteListed(folder, list, kLastReadNoteName);
    return true;
}

// The progress line replaces itself on the current screen line; it is not logged.
void ShowOnCurrentLine(const std::string& text) {
    GotoXY(1, WhereY());
    WriteText(text.size() > 79 ? Cut(text, 79) : text);
    ClearToEndOfLine();
}

// The header of a message and, when asked for, its text; false when the header
// cannot be read. Through the folder held open where there is one.
bool ReadMessage(const std::string& path, plat::Folder* folder, const plat::FindEntry& found,
                 MsgHeader& header, std::string* text) {
    plat::File f;
    uint8_t bytes[kMsgHeaderSize];
    int rc = folder
                 ? plat::OpenInFolder(*folder, found, f, plat::Access::Read, plat::Share::DenyNone)
                 : plat::Open(f, path, plat::Access::Read, plat::Share::DenyNone);
    if (rc != plat::kOk || plat::ReadExact(f, bytes, sizeof bytes) != plat::kOk) return false;
    header = DecodeMsgHeader(bytes);
    if (!text) return true;
    text->clear();
    char chunk[16384];
    for (size_t got = 0; plat::Read(f, chunk, sizeof chunk, got) == plat::kOk && got > 0;)
        text->append(chunk, got);
    return true;
}

// Whether a message is addressed to one of this system's AKAs. Without a zone
// (no INTL, no MSGID) it is taken as the header's, else the main AKA's; without
// TOPT the point as the header gives it.
bool AddressedHere(const MsgHeader& header, const std::string& text) {
    TakeMessageInfo(header, text);
    FidoAddress dest = gMessageContext.Dest;
    if (dest.Zone == 0) dest.Zone = header.DestZone ? header.DestZone : gMailerConfig.MainAka.Zone;
    if (dest.Point == 0) dest.Point = header.DestPoint;
    return IsOwnAddress(dest);
}

// What the listing found of an entry, for the renames through the open folder.
plat::FindEntry Found(const MessageEntry& entry) {
    plat::FindEntry found;
    found.name = entry.name;
    found.attr = entry.attr;
    found.inode = entry.inode;
    return found;
}

// The open source and target folders of a move, when both could be opened.
struct MoveFolders {
    plat::Folder from, to;
    bool open = false;
};

// Moves a message to the next free number of folder; a number taken meanwhile
// (the mailer, another node) is never replaced: the next one is tried. Through the
// open folders where they are on one file system, else by the file mover.
int MoveToNextNumber(const std::string& source, const MessageEntry& entry,
                     const std::string& folder, MoveFolders& open) {
    int rc = plat::kAccessDenied;
    for (size_t tries = 0; tries < kHighestMessageNumber && rc == plat::kAccessDenied; ++tries) {
        std::string target = NextMessageName(folder);
        rc = plat::kNotSameDevice;
        if (open.open)
            rc = plat::MoveListed(open.from, Found(entry), open.to,
                                  target.substr(target.find_last_of("/\\") + 1));
        if (rc == plat::kNotSameDevice) rc = MoveFileToNewName(source, target);
        if (rc == plat::kAccessDenied && !PathExists(target)) break; // the source is held
    }
    return rc;
}

int RenameEntry(plat::Folder& folder, const MessageEntry& entry, const std::string& newName) {
    return plat::RenameListed(folder, Found(entry), newName);
}

const std::string& WorkFolder() {
    return gRunContext.NetmailDirArg.empty() ? gMailerConfig.NetmailDir : gRunContext.NetmailDirArg;
}

// Holds a reference to the target path, so a MoveKind must not outlive that string; the commands
// build it just for the call.
struct MoveKind {
    const std::string& target;
    uint16_t bit;
    const char* noFolderText;
    const char* statusText;
};

void MoveNetmail(const MoveKind& kind) {
    if (kind.target.empty()) {
        LogLine(kind.noFolderText);
        return;
    }
    if (!plat::DirectoryExists(kind.target)) {
        LogLine(kind.target + " does not exist!");
        plat::ExitProgram(plat::kPathNotFound);
    }
    if (SemaphoreExists(kTossSemaphore)) {
        LogLine("Other node is tossing, aborting moving.");
        return;
    }
    WaitWhileRouting();
    PutIntText(kind.statusText);
    const std::string& folder = WorkFolder();
    MessageList list;
    bool any = BuildMessageList(folder, list);
    LogLine("Moving NetMails from " + folder + " to " + kind.target);
    if (!any) return;
    MoveMarkedMessages(folder, list, kind.target, kind.bit);
    RenumberMessages(folder, list);
}

} // namespace

std::string MessageSortKey(const std::string& name) {
    std::string key = UpperCase(name);
    if (key.size() < kSortKeyWidth) key.insert(0, kSortKeyWidth - key.size(), '0');
    return key;
}

unsigned RenumberedNumber(const std::string& name) {
    size_t dot = name.size() >= 5 ? name.size() - 4 : 0;
    // At most five digits may stand before the extension, so value cannot overflow below;
    // 70000.msg passes here and is turned down by the last range check. 07.msg gives 0 because it
    // does not occupy the name 7.msg.
    if (dot == 0 || dot > 5 || !SameText(name.substr(dot), ".MSG") || name[0] == '0') return 0;
    unsigned value = 0;
    for (size_t i = 0; i < dot; ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        value = value * 10 + static_cast<unsigned>(name[i] - '0');
    }
    return value <= kHighestMessageNumber ? value : 0;
}

namespace {

// The candidates in the order of their keys, those of equal keys in the order found:
// sorted by each key's first eight bytes, with the rest compared only where these are
// equal (a folder's keys differ there as a rule), and each entry moved once.
void SortByKey(std::vector<MessageEntry>& candidates) {
    struct Sorted {
        uint64_t head;
        uint32_t at;
    };
    std::vector<Sorted> order(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i) {
        const std::string& key = candidates[i].key; // at least kSortKeyWidth long
        uint64_t head = 0;
        for (size_t j = 0; j < 8; ++j) head = head << 8 | static_cast<uint8_t>(key[j]);
        order[i] = {head, static_cast<uint32_t>(i)};
    }
    std::sort(order.begin(), order.end(), [&](const Sorted& a, const Sorted& b) {
        if (a.head != b.head) return a.head < b.head;
        int rest = candidates[a.at].key.compare(8, std::string::npos, candidates[b.at].key, 8);
        return rest != 0 ? rest < 0 : a.at < b.at;
    });
    // each entry moved to its place along the cycles of the order, in place: a second
    // list would double the memory the sort takes
    for (size_t start = 0; start < order.size(); ++start) {
        if (order[start].at == start) continue;
        MessageEntry held = std::move(candidates[start]);
        size_t to = start;
        for (;;) {
            size_t from = order[to].at;
            order[to].at = static_cast<uint32_t>(to); // in its place
            if (from == start) {
                candidates[to] = std::move(held);
                break;
            }
            candidates[to] = std::move(candidates[from]);
            to = from;
        }
    }
}

bool IsLastReadFile(const std::string& upper) {
    for (const char* name :
         {kLastReadName, kLastReadNoteName, kLastReadTempName, kLastReadNoteTempName})
        if (upper == name) return true;
    return false;
}

} // namespace

MessageEntry* MessageAt(MessageList& list, size_t i) {
    while (list.entries.size() <= i && list.nextCandidate < list.candidates.size()) {
        size_t at = list.nextCandidate++;
        MessageEntry& candidate = list.candidates[at];
        plat::ListedLook look;
        if (!plat::LookedAt(list.looks, list.firstCandidate + at, look)) continue; // gone
        if ((look.attr & plat::kAttrDirectory) || !(look.attr & plat::kAttrArchive)) continue;
        // of two equal keys the one found first stays
        if (candidate.key == list.lastKey) continue;
        list.lastKey = candidate.key;
        candidate.attr = look.attr;
        candidate.inode = look.inode;
        list.entries.push_back(at);
    }
    return i < list.entries.size() ? &list.candidates[list.entries[i]] : nullptr;
}

bool BuildMessageList(const std::string& folder, MessageList& list) {
    list = MessageList{};
    plat::Folder open;
    std::vector<std::string> hostNames;
    int rc = plat::OpenFolder(open, folder);
    if (rc == plat::kOk) rc = plat::ListFolderNames(open, hostNames);
    // A folder that is not there, or that we may not read, is no empty folder.
    if (rc == plat::kPathNotFound || rc == plat::kFileNotFound) {
        LogLine(folder + " not found" + plat::UnmappedDriveNote(folder));
        plat::ExitProgram(plat::kPathNotFound);
    }
    if (rc != plat::kOk) {
        LogLine(folder + " can't be read");
        plat::ExitProgram(rc);
    }
    // Every name holds its number, whatever the entry. LASTREAD's family is looked at
    // first, then the *.MSG names in the order of their keys, in which the renames and
    // moves take them.
    std::vector<MessageEntry> family;
    for (size_t i = 0; i < hostNames.size(); ++i) {
        std::string name = plat::Utf8ToCp437(hostNames[i]);
        list.takenNumbers[RenumberedNumber(name)] = true;
        std::string key = UpperCase(name);
        bool ofFamily = IsLastReadFile(key);
        if (!ofFamily && !plat::MatchesPattern(name, "*.MSG")) continue;
        if (!ofFamily) key = MessageSortKey(name);
        (ofFamily ? family : list.candidates)
            .push_back({std::move(name), std::move(key), static_cast<uint32_t>(i)});
    }
    // of two equal keys the one found first stays: among them the order found is kept
    SortByKey(list.candidates);
    std::vector<std::string> order;
    order.reserve(family.size() + list.candidates.size());
    for (const MessageEntry& e : family) order.push_back(std::move(hostNames[e.listed]));
    for (const MessageEntry& e : list.candidates) order.push_back(std::move(hostNames[e.listed]));
    std::vector<std::string>().swap(hostNames);
    list.firstCandidate = family.size();
    rc = plat::StartLooks(list.looks, open, std::move(order));
    if (rc != plat::kOk) {
        LogLine(folder + " can't be read");
        plat::ExitProgram(rc);
    }
    for (size_t i = 0; i < family.size(); ++i) {
        plat::ListedLook look;
        if (plat::LookedAt(list.looks, i, look) && !(look.attr & plat::kAttrDirectory))
            list.lastReadFiles.emplace(family[i].key, family[i].name); // the first spelling found
    }
    if (!MessageAt(list, 0)) {
        LogLine("No netmail found in " + folder);
        return false;
    }
    return true;
}

void RenumberMessages(const std::string& folder, MessageList& list) {
    if (WhereX() > 1) NewLine();
    if (!SettleLastRead(folder, list)) return;
    // The folder held open for the renames, which then name no path; where it cannot
    // be, each rename finds its file by name.
    plat::Folder open;
    bool opened = plat::OpenFolder(open, folder) == plat::kOk;
    uint16_t lastRead = ReadLastRead(folder, list);
    const std::string lastReadName = std::to_string(lastRead) + ".MSG";
    bool lastReadMoved = false;   // the pointer follows one message only
    bool lastReadWritten = false; // already written after its message
    bool lastReadFailed = false;
    std::string line; // the progress line, made anew in place for each message
    for (size_t place = 1; place <= kHighestMessageNumber; ++place) {
        MessageEntry* entry = MessageAt(list, place - 1);
        if (!entry) break;
        const std::string& name = entry->name;
        std::string number = std::to_string(place);
        line.assign("Renumbering : ").append(name).append(" => ").append(number).append(".MSG");
        ShowOnCurrentLine(line);
        bool followed = !lastReadMoved && SameText(name, lastReadName);
        if (followed) {
            NewLine();
            ShowOnCurrentLine("Lastread    : " + std::to_string(lastRead) + " => " + number);
            GotoXY(1, WhereY() - 1);
        }
        if (!SameText(name, number + ".MSG")) {
            std::string newName = number + ".msg";
            // a name taken in any spelling is never replaced; the rename refuses it
            int rc = list.takenNumbers[place] ? plat::kAccessDenied : plat::kOk;
            // the note first: from here on a run that stops short still knows where
            // the pointer's message went
            bool noted = rc == plat::kOk && followed;
            if (noted) {
                rc = WriteLastReadNote(folder, list, lastRead, static_cast<uint16_t>(place));
                if (rc != plat::kOk) {
                    LogLastReadFailure(folder, rc, ", " + name + " keeps its number. Aborting !");
                    lastReadFailed = true;
                    break;
                }
            }
            if (rc == plat::kOk && opened)
                rc = RenameEntry(open, *entry, newName);
            else if (rc == plat::kOk)
                rc = plat::RenameInDir(folder, name, newName);
            if (rc != plat::kOk) {
                // the pointer stays with the message, which keeps its name
                if (noted) DeleteListed(folder, list, kLastReadNoteName);
                LogLine("Error [" + std::to_string(rc) + "] renaming " + name + " to " + number +
                        ".msg. Aborting !");
                break;
            }
            list.takenNumbers[RenumberedNumber(name)] = false;
            list.takenNumbers[place] = true;
            if (followed) {
                // at once: the next renames may give the old number to another message
                rc = WriteLastRead(folder, list, static_cast<uint16_t>(place));
                if (rc != plat::kOk) {
                    // the note stays behind for the next run
                    LogLastReadFailure(folder, rc, ". Aborting !");
                    lastReadFailed = true;
                    break;
                }
                DeleteListed(folder, list, kLastReadNoteName);
                lastReadWritten = true;
            }
        }
        if (followed) {
            lastRead = static_cast<uint16_t>(place);
            lastReadMoved = true;
        }
    }
    // (the names of *.MSG bound how many there can be: no wait for their looks below)
    if (list.candidates.size() > kHighestMessageNumber && MessageAt(list, kHighestMessageNumber))
        LogLine("More than 65535 messages in " + folder + ", the rest keep their numbers");
    if (lastRead != 0 && !lastReadWritten && !lastReadFailed) {
        int rc = WriteLastRead(folder, list, lastRead);
        if (rc != plat::kOk) LogLastReadFailure(folder, rc, "");
    }
}

void MoveMarkedMessages(const std::string& folder, MessageList& list, const std::string& target,
                        uint16_t bit) {
    std::string targetFolder = WithTrailingSeparator(target);
    bool received = bit == kMsgReceived;
    // Both folders held open for the moves, which then name no path.
    MoveFolders open;
    open.open = plat::OpenFolder(open.from, folder) == plat::kOk &&
                plat::OpenFolder(open.to, targetFolder) == plat::kOk;
    for (size_t i = 0; MessageEntry* listed = MessageAt(list, i); ++i) {
        MessageEntry& entry = *listed;
        std::string path = JoinPath(folder, entry.name);
        MsgHeader header;
        std::string text;
        if (!ReadMessage(path, open.open ? &open.from : nullptr, Found(entry), header,
                         received ? nullptr : &text)) {
            LogLine(path + " can't be read, left in place");
            continue;
        }
        if (!(header.Attribute & bit)) continue;
        // Mail for this system is received mail, never sent mail: another tosser may
        // import it with the Sent bit set.
        if (!received && AddressedHere(header, text)) continue;
        LogLine((received ? "Moving recieved mail " : "Moving sent mail ") + entry.name);
        int rc = MoveToNextNumber(path, entry, targetFolder, open);
        if (rc != plat::kOk)
            LogLine("Error [" + std::to_string(rc) + "] moving " + entry.name + " to " + target);
        // a move that failed leaves the message here, to be renumbered with the rest
        if (rc != plat::kOk && PathExists(path)) continue;
        entry.moved = true;
        list.takenNumbers[RenumberedNumber(entry.name)] = false;
    }
    std::erase_if(list.entries, [&](size_t at) { return list.candidates[at].moved; });
}

// The folder is listed only after the semaphore test and the wait, because names that change later
// are not seen in TakenNumbers.
void RenumberNetmail() {
    if (SemaphoreExists(kTossSemaphore)) {
        LogLine("Other node is tossing, aborting renumbering.");
        return;
    }
    WaitWhileRouting();
    PutIntText("KVXUTiL /RENUM");
    const std::string& folder = WorkFolder();
    MessageList list;
    bool any = BuildMessageList(folder, list);
    LogLine("Renumbering NetMails in " + folder);
    if (any) RenumberMessages(folder, list);
}

// The bit also selects the log wording in MoveMarkedMessages: anything other than kMsgReceived is
// logged as sent mail.
void MoveReceivedNetmail() {
    MoveNetmail({gUtilConfig.RcvdMailDir, kMsgReceived, "No directory for received mails defined!",
                 "KVXUTiL /MOVERVD"});
}

void MoveSentNetmail() {
    MoveNetmail({gUtilConfig.SentMailDir, kMsgSent, "No directory for snet mails defined!",
                 "KVXUTiL /MOVESNT"});
}
