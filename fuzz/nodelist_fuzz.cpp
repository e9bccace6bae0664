// The mailer's compiled nodelist: a B-tree index walked for an address, both
// through a block reader and over the index in memory, and the data record found
// with its packed texts.
//
// Input: the address looked up (zone, net, node, point, 2 bytes each), then the
// index and the data file, separated by a line "%%%%".
#include "fuzzkit.h"

#include "nodes/nodelist.h"
#include "support/fields.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    FidoAddress key{};
    key.Zone = GetU16(data);
    key.Net = GetU16(data + 2);
    key.Node = GetU16(data + 4);
    key.Point = GetU16(data + 6);
    std::vector<std::string> files = fuzzkit::Split(data + 8, size - 8, "\r\n%%%%\r\n", 2);
    const std::string& index = files[0];
    const std::string datFile = files.size() > 1 ? files[1] : std::string();

    const IndexBlockReader read = [&index](int64_t position, uint8_t* block) {
        if (position < 0 || static_cast<uint64_t>(position) + kIndexBlockSize > index.size())
            return false;
        std::memcpy(block, index.data() + position, kIndexBlockSize);
        return true;
    };
    IndexSearch viaReader = SearchNodelistIndex(read, static_cast<int64_t>(index.size()), key);
    IndexSearch inMemory = SearchNodelistIndex(index, key);
    FUZZ_CHECK(viaReader.outcome == inMemory.outcome);
    FUZZ_CHECK(viaReader.blocksRead <= kMaxIndexDepth + 1);
    if (viaReader.outcome == IndexOutcome::Found)
        FUZZ_CHECK(viaReader.dataOffset == inMemory.dataOffset);

    // The record at the offset found (or at the start when none was).
    size_t at = viaReader.outcome == IndexOutcome::Found ? viaReader.dataOffset : 0;
    if (at <= datFile.size()) {
        size_t n = std::min(kNodelistRecordRead, datFile.size() - at);
        NodelistEntry entry;
        if (DecodeNodelistRecord(reinterpret_cast<const uint8_t*>(datFile.data()) + at, n, entry)) {
            FUZZ_CHECK(n >= kNodelistFixedPart);
            FUZZ_CHECK(entry.Password.size() <= 9);
            for (const std::string* t :
                 {&entry.Phone, &entry.SystemName, &entry.SysopName, &entry.Location})
                FUZZ_CHECK(t->size() <= 39);
            std::string proper = ProperCaseName(entry.SysopName);
            FUZZ_CHECK(proper.size() == entry.SysopName.size());
        }
    }
    std::string unpacked =
        UnpackNodelistText(reinterpret_cast<const uint8_t*>(datFile.data()), datFile.size());
    FUZZ_CHECK(unpacked.size() == datFile.size() / 2 * 3);
    return 0;
}
