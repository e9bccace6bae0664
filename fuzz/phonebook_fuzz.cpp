// Phonebooks of Terminate and FrontDoor converted into BBSDATA.CFG entries.
//
// Input: one byte choosing the mode (Terminate, FrontDoor 2.02, 2.20), then the book.
#include "fuzzkit.h"

#include "phone/phonebook.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int mode = kModeTerminate + data[0] % 3;
    const std::string book(reinterpret_cast<const char*>(data + 1), size - 1);

    std::vector<PhonebookEntry> entries;
    ParseResult result = ParsePhonebook(book, mode, entries);
    size_t header = mode == kModeTerminate ? kTerminateHeaderSize : 0;
    if (book.size() < header) {
        FUZZ_CHECK(result == ParseResult::ShortHeader);
    } else {
        bool whole = (book.size() - header) % RecordSize(mode) == 0;
        FUZZ_CHECK((result == ParseResult::Ok) == whole);
        if (whole) FUZZ_CHECK(entries.size() == (book.size() - header) / RecordSize(mode));
    }
    if (result == ParseResult::Ok) {
        for (const PhonebookEntry& e : entries) FUZZ_CHECK(e.Phone.find(' ') == std::string::npos);
        std::string block = BbsDataBlock(entries, mode);
        FUZZ_CHECK(block.size() >= 2 && block.compare(block.size() - 2, 2, "\r\n") == 0);
    }

    // The whole program: the book in a directory, BBSDATA.CFG appended to in the
    // current one, and only for a book that was read whole.
    fuzzkit::RemoveFile("BBSDATA.CFG");
    fuzzkit::RemoveFile("TERMINAT.FON");
    fuzzkit::RemoveFile("TERMPHON.FD");
    fuzzkit::WriteFile(mode == kModeTerminate ? "TERMINAT.FON" : "TERMPHON.FD", book);
    int rc = fuzzkit::Guarded([&] {
        ConvertPhonebook({std::to_string(mode), fuzzkit::Scratch()});
    });
    FUZZ_CHECK(rc == 0 || rc == -1); // Fatal ends with exit code 0
    std::string written = fuzzkit::ReadFile("BBSDATA.CFG");
    if (result == ParseResult::Ok)
        FUZZ_CHECK(written == BbsDataBlock(entries, mode));
    else
        FUZZ_CHECK(written.empty());
    return 0;
}
