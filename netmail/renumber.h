// Keeping a netmail folder in order: /RENUM numbers its messages 1, 2, 3 ...
// without changing their order and carries LASTREAD along; /MOVERVD and /MOVESNT
// move the received or sent messages into their own folders and renumber the rest.
#pragma once

#include "platform/files.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The last-read pointer of a folder: its first 16-bit value.
constexpr const char* kLastReadName = "LASTREAD";

struct MessageEntry {
    std::string name;    // as the directory search gave it
    std::string key;     // the sort key
    uint32_t listed = 0; // its place in the folder's listing
    bool moved = false;
    uint8_t attr = 0;   // as the search found it
    uint64_t inode = 0; // which file the search found
};

// The messages of a folder in the order of their sort keys, and which of the names
// a renumber gives (1.msg to 65535.msg) an entry of the folder holds in any spelling,
// so that a rename knows them without looking through the folder again.
//
// The folder's names are all read at once; whether a *.MSG name is a message (a file
// with the archive attribute) is looked at in the order of the keys by a helper while
// the messages before it are renamed or moved, so MessageAt takes the messages one
// by one as their looks come in.
struct MessageList {
    std::vector<size_t> entries; // the messages taken so far, by their place in candidates
    std::vector<bool> takenNumbers = std::vector<bool>(65536); // by n of n.msg
    // The files of LASTREAD's family (LASTREAD, its note and their temporaries) the
    // folder holds: upper-case name -> the name on disk.
    std::map<std::string, std::string> lastReadFiles;
    // The *.MSG names by key, looks[firstCandidate + i] being candidates[i]'s.
    std::vector<MessageEntry> candidates;
    size_t nextCandidate = 0;
    size_t firstCandidate = 0;
    std::string lastKey; // of the message taken last
    plat::FolderLooks looks;
};

// The i-th message of the list (from 0), nullptr past the last.
MessageEntry* MessageAt(MessageList& list, size_t i);

// n for a name that a renumber gives, n.msg in any case (1 to 65535, no leading
// zero); 0 for any other name.
unsigned RenumberedNumber(const std::string& name);

// The name, upper-cased, with "0" put in front up to 12 characters: 7.msg and
// 07.MSG share the key 00000007.MSG.
std::string MessageSortKey(const std::string& name);

// *.MSG files of the folder that have the archive attribute, by sort key; of two
// with the same key the one found first. False (and "No netmail found in" logged)
// when there is none.
bool BuildMessageList(const std::string& folder, MessageList& list);
// Renames the listed messages to 1.msg ... n.msg and carries LASTREAD along: it is
// written as soon as its message has its new name, and a run that stopped in
// between (killed, a full disk) is put right by the next one.
void RenumberMessages(const std::string& folder, MessageList& list);
// Moves the listed messages whose attribute word has the bit into the target folder
// under its next free numbers, and takes them off the list; a message that could not
// be moved stays where it is and on the list.
void MoveMarkedMessages(const std::string& folder, MessageList& list, const std::string& target,
                        uint16_t bit);

// The commands.
void RenumberNetmail();
void MoveReceivedNetmail();
void MoveSentNetmail();
