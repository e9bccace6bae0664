/*
 * Finds a system's record by its address and unpacks the texts in it. LookupNode picks the
 * nodelist by zone, takes its files from the list of open ones, walks the index to a data offset
 * and decodes the record read there. The walk and the decoder work on bytes and only return
 * results; LookupNode turns these into the log line, the block count and the exit. DOMAIN lines
 * must be read before a lookup can find anything.
 */
#include "nodes/nodelist.h"

#include "core/log.h"
#include "nodes/domains.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "support/fields.h"
#include "support/text.h"

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

namespace {

uint16_t gLastError = 0;
uint64_t gBlocksRead = 0;

// Block layout of the index.
constexpr size_t kControlBlockSizeOffset = 0;
constexpr size_t kControlRootOffset = 2;
// A leaf holds kLeafMark here in place of a block number.
constexpr size_t kFirstChildOffset = 0;
constexpr size_t kEntryCountOffset = 12;
constexpr size_t kEntryTableOffset = 16;
// Both kinds of entry begin with key offset (2 bytes), key length (2) and data offset (4); an
// inner entry adds the child's block number (4).
constexpr size_t kInnerEntrySize = 12;
constexpr size_t kLeafEntrySize = 8;
constexpr uint32_t kLeafMark = 0xFFFFFFFF;
constexpr size_t kAddressKeySize = 8;

// Record layout of the data file.
constexpr size_t kPhoneLengthOffset = 15;
constexpr size_t kPasswordLengthOffset = 16;
constexpr size_t kSystemLengthOffset = 17;
constexpr size_t kSysopLengthOffset = 18;
constexpr size_t kLocationLengthOffset = 19;
constexpr size_t kPackedLengthOffset = 20;
constexpr size_t kBaudOffset = 21;
constexpr size_t kPasswordMax = 9;
constexpr size_t kNameMax = 39;

// A character's place is its digit value. The 39 characters and the closing NUL make 40 elements,
// so a digit of 39 still lies inside the array.
const char kPackAlphabet[] = " EANROSTILCHBDMUGPKYWFVJXZQ-'0123456789";
constexpr unsigned kPackBase = 40;

// An index key against the search key, word by word (zone, net, node, point); a
// 6-byte key has point 0. The words are compared as the unsigned numbers they are,
// so nets above 32767 sort after the others as the compiler sorts them.
int CompareKey(const uint8_t* key, size_t length, const FidoAddress& search) {
    const uint16_t words[4] = {search.Zone, search.Net, search.Node, search.Point};
    size_t count = std::min(length, kAddressKeySize) / 2;
    for (size_t i = 0; i < 4; ++i) {
        uint16_t word = i < count ? GetU16(key + 2 * i) : 0;
        // The sign is that of the index key: 2:240/100 against a search for 2:240/99 differs first
        // in the node and gives 1.
        if (word != words[i]) return word < words[i] ? -1 : 1;
    }
    return 0;
}

// One entry of a block, checked to lie inside it.
struct BlockEntry {
    const uint8_t* key = nullptr;
    size_t keyLength = 0;
    uint32_t dataOffset = 0;
    uint32_t child = 0; // inner entries only
};

bool EntryAt(const uint8_t* block, size_t index, bool leaf, BlockEntry& e) {
    // The entry itself is not checked here; the caller must have made sure that the whole table
    // fits the block. The key pointer leads into the block and is good only until the next block
    // is read over it.
    const uint8_t* p =
        block + kEntryTableOffset + index * (leaf ? kLeafEntrySize : kInnerEntrySize);
    size_t keyOffset = GetU16(p);
    e.keyLength = GetU16(p + 2);
    // A key of 8 bytes at offset 508 would end at 516 and is refused.
    if (keyOffset + e.keyLength > kIndexBlockSize) return false;
    e.key = block + keyOffset;
    e.dataOffset = GetU32(p + 4);
    e.child = leaf ? 0 : GetU32(p + 8);
    return true;
}

// The files of one nodelist, open for the run.
struct OpenNodelist {
    std::string base; // NodelistDir + base name
    int dataError = plat::kOk;
    plat::File data;
    plat::File index;
    int64_t indexSize = 0;
};

// Held by pointer, so that a reference from NodelistFiles stays good when the vector grows.
std::vector<std::unique_ptr<OpenNodelist>> gOpenNodelists;
std::set<std::string> gReportedDamaged;

OpenNodelist& NodelistFiles(const std::string& base) {
    for (auto& open : gOpenNodelists)
        if (open->base == base) return *open;
    auto open = std::make_unique<OpenNodelist>();
    open->base = base;
    open->dataError =
        plat::Open(open->data, base + ".DAT", plat::Access::Read, plat::Share::DenyNone);
    // The index is tried only once the data file is open, and its failure does not show in
    // dataError; LookupNode therefore also asks whether the index is open.
    if (open->dataError == plat::kOk && plat::Open(open->index, base + ".NDX", plat::Access::Read,
                                                   plat::Share::DenyNone) == plat::kOk) {
        // read only: nothing of ours to lose
        if (plat::FileSize(open->index, open->indexSize) != plat::kOk)
            (void)plat::Close(open->index);
    }
    gOpenNodelists.push_back(std::move(open));
    return *gOpenNodelists.back();
}

// The text part of the record from pos on, at most length bytes of what was read.
std::string TakeBytes(const uint8_t* bytes, size_t size, size_t& pos, size_t length) {
    // The position moves only by what was taken, so it cannot pass size and the subtraction cannot
    // wrap.
    size_t n = std::min(length, size - pos);
    std::string text(reinterpret_cast<const char*>(bytes + pos), n);
    pos += n;
    return text;
}

std::string Part(const std::string& text, size_t& pos, size_t length) {
    std::string part = pos < text.size() ? text.substr(pos, length) : std::string();
    // Moves by the full length even when the text is cut or ends early: after a system name of 45
    // characters, 39 are kept and the sysop's name still starts at 45.
    pos += length;
    return Cut(part, kNameMax);
}

} // namespace

const uint16_t& gLastNodelistError = gLastError;
const uint64_t& gIndexBlocksRead = gBlocksRead;

FidoAddress NodelistAddress(const std::string& addressText) {
    std::string rest = addressText;
    auto take = [&rest](char separator) {
        // Without the separator the whole rest is the part and nothing is left: in "2:240/5" the
        // search for '.' takes "5" as the node, and the point becomes 0.
        size_t at = rest.find(separator);
        std::string part = rest.substr(0, at);
        rest = at == std::string::npos ? std::string() : rest.substr(at + 1);
        return static_cast<uint16_t>(DecimalOr0(part));
    };
    FidoAddress a;
    a.Zone = take(':');
    a.Net = take('/');
    a.Node = take('.');
    a.Point = static_cast<uint16_t>(DecimalOr0(rest));
    return a;
}

IndexSearch SearchNodelistIndex(const IndexBlockReader& read, int64_t indexSize,
                                const FidoAddress& key) {
    IndexSearch result;
    uint8_t block[kIndexBlockSize];
    auto readBlock = [&](int64_t position) {
        ++result.blocksRead;
        return read(position, block);
    };
    auto end = [&result](IndexOutcome outcome) {
        result.outcome = outcome;
        return result;
    };
    if (!readBlock(0)) return end(IndexOutcome::BlockUnreadable);
    int64_t blockSize = GetU16(block + kControlBlockSizeOffset);
    if (blockSize == 0) return result;
    uint32_t number = GetU32(block + kControlRootOffset);
    // A sound tree is no deeper than the blocks it has; a deeper walk is going in
    // circles through blocks that point back.
    int64_t blocks = indexSize / blockSize;
    // An index of 2048 bytes with blocks of 512 allows 4 levels; from 16384 bytes on the limit of
    // 32 applies.
    unsigned maxLevels = static_cast<unsigned>(std::min<int64_t>(kMaxIndexDepth, blocks));
    for (unsigned level = 0;; ++level) {
        if (level >= maxLevels) return end(IndexOutcome::Damaged);
        if (!readBlock(static_cast<int64_t>(number) * blockSize))
            return end(IndexOutcome::BlockUnreadable);
        bool leaf = GetU32(block + kFirstChildOffset) == kLeafMark;
        size_t count = GetU16(block + kEntryCountOffset);
        // With 496 bytes behind the header, a leaf has room for 62 entries and an inner block for
        // 41.
        if (kEntryTableOffset + count * (leaf ? kLeafEntrySize : kInnerEntrySize) > kIndexBlockSize)
            return end(IndexOutcome::Damaged);
        if (!leaf && count == 0) return result;
        // Down to the child of the last entry before the search key, or to the first
        // child when there is none; in a leaf every entry is looked at.
        uint32_t next = GetU32(block + kFirstChildOffset);
        // With inner keys 2:5/1 and 2:5/9, a search for 2:5/4 passes the first, notes its child,
        // stops at the second and goes down to that child. An equal key in an inner block ends the
        // search at once, as inner entries carry a data offset too.
        for (size_t i = 0; i < count; ++i) {
            BlockEntry e;
            if (!EntryAt(block, i, leaf, e)) return end(IndexOutcome::Damaged);
            int order = CompareKey(e.key, e.keyLength, key);
            if (order == 0) {
                result.dataOffset = e.dataOffset;
                return end(IndexOutcome::Found);
            }
            if (order > 0 && !leaf) break;
            next = e.child;
        }
        if (leaf) return result;
        number = next;
    }
}

IndexSearch SearchNodelistIndex(const std::string& index, const FidoAddress& key) {
    auto read = [&index](int64_t position, uint8_t* block) {
        if (position < 0 || static_cast<uint64_t>(position) + kIndexBlockSize > index.size())
            return false;
        std::copy_n(index.data() + position, kIndexBlockSize, reinterpret_cast<char*>(block));
        return true;
    };
    return SearchNodelistIndex(read, static_cast<int64_t>(index.size()), key);
}

std::string UnpackNodelistText(const uint8_t* bytes, size_t size) {
    std::string text;
    text.reserve(size / 2 * 3);
    for (size_t i = 0; i + 1 < size; i += 2) {
        // 1683 is 1 * 1600 + 2 * 40 + 3 and gives "EAN". Words from 64000 up have a first digit of
        // 40, which the remainder turns into 0, a blank, instead of reading past the alphabet.
        unsigned w = GetU16(bytes + i);
        text += kPackAlphabet[(w / (kPackBase * kPackBase)) % kPackBase];
        text += kPackAlphabet[(w / kPackBase) % kPackBase];
        text += kPackAlphabet[w % kPackBase];
    }
    return text;
}

bool DecodeNodelistRecord(const uint8_t* bytes, size_t size, NodelistEntry& e) {
    if (size < kNodelistFixedPart) return false;
    // Cleared only after the size check, so a failed lookup leaves the caller's entry as it was.
    e = NodelistEntry();
    e.Zone = GetU16(bytes);
    e.Net = GetU16(bytes + 2);
    e.Node = GetU16(bytes + 4);
    e.HubOrPoint = GetU16(bytes + 6);
    e.CallCost = GetU16(bytes + 8);
    e.MsgFee = GetU16(bytes + 10);
    e.NodeFlags = GetU16(bytes + 12);
    e.ModemType = bytes[14];
    e.BaudCode = bytes[kBaudOffset];
    size_t phoneLength = bytes[kPhoneLengthOffset];
    size_t passwordLength = bytes[kPasswordLengthOffset];
    size_t packedLength = bytes[kPackedLengthOffset];
    e.RecordLength =
        static_cast<uint16_t>(kNodelistFixedPart + phoneLength + passwordLength + packedLength);

    // Phone, password and packed texts follow each other, so they must be taken in this order. The
    // packed length counts bytes, while the three name lengths count characters after unpacking.
    size_t pos = kNodelistFixedPart;
    e.Phone = Cut(TakeBytes(bytes, size, pos, phoneLength), kNameMax);
    e.Password = Cut(TakeBytes(bytes, size, pos, passwordLength), kPasswordMax);
    std::string packed = TakeBytes(bytes, size, pos, packedLength);
    std::string names =
        UnpackNodelistText(reinterpret_cast<const uint8_t*>(packed.data()), packed.size());
    size_t at = 0;
    e.SystemName = Part(names, at, bytes[kSystemLengthOffset]);
    e.SysopName = Part(names, at, bytes[kSysopLengthOffset]);
    e.Location = Part(names, at, bytes[kLocationLengthOffset]);
    return true;
}

std::string ProperCaseName(const std::string& name) {
    std::string text = LowerCase(name);
    for (char& c : text) {
        switch (static_cast<unsigned char>(c)) {
        case 0x8E:
            c = '\x84';
            break; // Ä
        case 0x99:
            c = '\x94';
            break; // Ö
        case 0x9A:
            c = '\x81';
            break; // Ü
        default:
            break;
        }
    }
    // Only a blank starts a new word: "ANNA-LENA O'NEIL" becomes "Anna-lena O'neil".
    for (size_t i = 0; i < text.size(); ++i)
        if ((i == 0 || text[i - 1] == ' ') && text[i] >= 'a' && text[i] <= 'z')
            text[i] = static_cast<char>(text[i] - 'a' + 'A');
    return text;
}

bool LookupNode(const FidoAddress& address, NodelistEntry& entry) {
    if (gNodelistDomains.empty()) return false;
    OpenNodelist& files = NodelistFiles(NodelistBaseName(address.Zone));
    // Set from the remembered open, so a nodelist that failed earlier reports its error again and
    // a good one sets it back to 0.
    gLastError = static_cast<uint16_t>(files.dataError);
    if (files.dataError != plat::kOk || !files.index.IsOpen()) return false;

    auto read = [&files](int64_t position, uint8_t* block) {
        // A short read counts as a failure here, unlike the one for the data record, because the
        // walk needs the full 512 bytes.
        size_t got = 0;
        return plat::ReadAt(files.index, position, block, kIndexBlockSize, got) == plat::kOk &&
               got == kIndexBlockSize;
    };
    IndexSearch search = SearchNodelistIndex(read, files.indexSize, address);
    gBlocksRead += search.blocksRead;
    if (search.outcome == IndexOutcome::Damaged ||
        search.outcome == IndexOutcome::BlockUnreadable) {
        std::string path = files.base + ".NDX";
        // The insert succeeds only for a path not yet in the set, which keeps thousands of lookups
        // from repeating the line. It is logged before the exit below, so the log names the file.
        if (gReportedDamaged.insert(path).second) LogLine("Nodelist index " + path + " is damaged");
        if (search.outcome == IndexOutcome::BlockUnreadable) plat::ExitProgram(1);
        return false;
    }
    if (search.outcome != IndexOutcome::Found) return false;

    // The last records of the file are shorter than a full read: what is there counts.
    uint8_t record[kNodelistRecordRead];
    size_t got = 0;
    if (plat::ReadAt(files.data, search.dataOffset, record, sizeof record, got) != plat::kOk)
        return false;
    return DecodeNodelistRecord(record, got, entry);
}

bool LookupNode(const std::string& addressText, NodelistEntry& entry) {
    return LookupNode(NodelistAddress(addressText), entry);
}

std::string NodelistSysopName(const FidoAddress& address) {
    NodelistEntry entry;
    return LookupNode(address, entry) ? ProperCaseName(entry.SysopName) : std::string();
}

std::string NodelistSysopName(const std::string& addressText) {
    return NodelistSysopName(NodelistAddress(addressText));
}

void CloseNodelists() {
    gOpenNodelists.clear();
    // An index that is still damaged is logged again at its next lookup after this.
    gReportedDamaged.clear();
}

void ResetNodelistLookups() {
    CloseNodelists();
    gLastError = 0;
    gBlocksRead = 0;
}
