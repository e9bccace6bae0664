/*
 * Turns a terminal program's phonebook into text entries appended to BBSDATA.CFG. ConvertPhonebook
 * drives the run: it checks the arguments, reads the whole book into memory, has ParsePhonebook
 * cut it into records, builds the complete output with BbsDataBlock and then writes it in one go.
 * The mode number chosen at the start goes along to most steps, as it decides the file name, the
 * record layout and how nameless entries are treated. Problems with the mode or the book's
 * contents end the program through Fatal, before the output file is opened.
 */
#include "phone/phonebook.h"

#include "platform/console.h"
#include "platform/files.h"
#include "platform/runtime.h"

#include <algorithm>
#include <charconv>

namespace {

// A length-prefixed text in a field of `width` bytes (the length byte included). A
// length byte beyond the field is cut to the field: the bytes after it belong to the
// next field, not to this text.
std::string FieldText(const uint8_t* field, size_t width) {
    // In a field of 31 bytes a length byte of 12 gives 12 characters, and one of 200 gives 30.
    size_t len = std::min<size_t>(field[0], width - 1);
    return std::string(reinterpret_cast<const char*>(field + 1), len);
}

std::string PhoneText(const uint8_t* field, size_t width) {
    std::string phone = FieldText(field, width);
    std::erase(phone, ' ');
    return phone;
}

uint16_t Word(const uint8_t* p) {
    // Low byte first, whatever the byte order of the machine: the bytes 34 12 (hex) give 0x1234.
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void WriteLine(const std::string& text) {
    WriteText(text);
    NewLine();
}

void CfgLine(std::string& out, const std::string& text) {
    out += text;
    out += "\r\n";
}

const char* const kSeparator = ";-----------------------------------------------";
const char* const kRule = ";===============================================";

void ShowUsage() {
    WriteLine("This converter will convert some terminal phonebooks into");
    WriteLine("bbsdata.cfg files. It will add to an existing bbsdata.cfg,");
    WriteLine("if found.");
    NewLine();
    WriteLine("Usage: KVUPHONE.EXE <MODE> <Dir>");
    NewLine();
    WriteLine("Modes:");
    const char* const modes[] = {"Termiantes 1.4+ TERMINAT.FON", "FrontDoors 2.02 TERMPHON.FD",
                                 "FrontDoors 2.20 TERMPHON.FD"};
    for (int i = 0; i < 3; ++i) {
        SetTextAttr(0x0B);
        WriteText("   " + std::to_string(i + 1));
        SetTextAttr(0x0F);
        WriteLine(std::string("  Convert ") + modes[i]);
    }
    SetTextAttr(0x07);
    NewLine();
    WriteText("Example:  ");
    SetTextAttr(0x0E);
    WriteLine("   KVXPHONE.EXE 3 C:\\FD");
    SetTextAttr(0x07);
}

// The mode argument; a text that is not a whole number counts as 0.
int ModeNumber(const std::string& text) {
    int mode = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), mode);
    // The number must fill the whole argument. "3x", " 3", an empty text and a number too large
    // for an int all give 0, which ConvertPhonebook rejects as an unknown mode.
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return mode;
}

// The whole phonebook; a read error inside the Terminate header is the header's fault.
std::string ReadPhonebook(plat::File& f, int mode) {
    std::string image;
    char buf[16384];
    for (;;) {
        size_t got = 0;
        int rc = plat::Read(f, buf, sizeof buf, got);
        if (rc != plat::kOk) {
            if (mode == kModeTerminate && image.size() < kTerminateHeaderSize)
                Fatal("Error in start of phonebook");
            plat::RuntimeErrorExit(rc);
        }
        // A successful read of no bytes marks the end of the file; a short read just leads to
        // another round.
        if (got == 0) return image;
        image.append(buf, got);
    }
}

} // namespace

// Name at offset 0, phone at 31, password at 76. The password field is taken to run to the end of
// the record, 247 - 76 = 171 bytes, so its text has at most 170 characters. The capability flags
// stay 0, which later selects the default list.
PhonebookEntry ReadTerminateRecord(const uint8_t* rec) {
    PhonebookEntry e;
    e.SystemName = FieldText(rec, 31);
    e.Phone = PhoneText(rec + 31, 45);
    e.Password = FieldText(rec + 76, kTerminateRecordSize - 76);
    return e;
}

// Name at offset 0, phone at 31, flag word at 79. This layout yields no password, so that text
// stays empty and its line is left out of the output. The last 9 bytes of the record are not read.
PhonebookEntry ReadFd202Record(const uint8_t* rec) {
    PhonebookEntry e;
    e.SystemName = FieldText(rec, 31);
    e.Phone = PhoneText(rec + 31, 48);
    e.CapabilityFlags = Word(rec + 79);
    return e;
}

// Name at offset 0, phone at 31, password at 66, flag word at 96. The phone field is shorter than
// in the 2.02 layout, so the two readers can't stand in for each other.
PhonebookEntry ReadFd220Record(const uint8_t* rec) {
    PhonebookEntry e;
    e.SystemName = FieldText(rec, 31);
    e.Phone = PhoneText(rec + 31, 35);
    e.Password = FieldText(rec + 66, 30);
    e.CapabilityFlags = Word(rec + 96);
    return e;
}

size_t RecordSize(int mode) {
    switch (mode) {
    case kModeTerminate:
        return kTerminateRecordSize;
    case kModeFd202:
        return kFd202RecordSize;
    case kModeFd220:
        return kFd220RecordSize;
    default:
        return 0;
    }
}

ParseResult ParsePhonebook(const std::string& image, int mode,
                           std::vector<PhonebookEntry>& entries) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(image.data());
    size_t pos = 0;
    if (mode == kModeTerminate) {
        if (image.size() < kTerminateHeaderSize) return ParseResult::ShortHeader;
        pos = kTerminateHeaderSize; // its entry count is not trusted: records run to the end
    }
    const size_t size = RecordSize(mode);
    // The mode must be one of the three known ones, as RecordSize gives 0 for others and this
    // divides by it; ConvertPhonebook turns those away beforehand. A Terminate book of 595 bytes
    // has 595 - 101 = 494 bytes of records, exactly two; one of 600 bytes leaves 5 over and is
    // refused. A book without records passes with an empty list.
    if ((image.size() - pos) % size != 0) return ParseResult::PartialRecord;
    // Cleared after the checks, so a refused book leaves the caller's list as it was.
    entries.clear();
    for (; pos < image.size(); pos += size) {
        const uint8_t* rec = bytes + pos;
        entries.push_back(mode == kModeTerminate ? ReadTerminateRecord(rec)
                          : mode == kModeFd202   ? ReadFd202Record(rec)
                                                 : ReadFd220Record(rec));
    }
    return ParseResult::Ok;
}

std::string CapabilityList(uint16_t flags) {
    // No flags at all means nothing is known about the system, so it gets the full list rather
    // than an empty one.
    if (flags == 0) return "ZAP,CHT,NEWS,MAIL,FILE,HOT,CLR,MORE,FSED";
    static const char* const words[] = {"HOT",  "HUSH", "MORE", "FSED",
                                        "NEWS", "MAIL", "FILE", "CLR"};
    // Bit 0 stands for the first word, bit 7 for the last; higher bits are ignored. The flags
    // 0x0031 have bits 0, 4 and 5 set and give "ZAP,CHT,HOT,NEWS,MAIL".
    std::string list = "ZAP,CHT,";
    for (int bit = 0; bit < 8; ++bit)
        if (flags & (1u << bit)) list += std::string(words[bit]) + ",";
    // Drops the trailing comma. There is one even when no low bit was set, because the fixed start
    // of the list ends in a comma.
    list.pop_back();
    return list;
}

void WriteBbsDataEntry(std::string& out, const PhonebookEntry& entry, int mode) {
    // Terminate keeps unused slots with an empty name; FrontDoor entries may lack one.
    if (entry.SystemName.empty() && mode == kModeTerminate) return;
    // Name, password and phone lines appear when there is a text for them; the capability line and
    // the separator close every entry that gets this far.
    if (!entry.SystemName.empty()) CfgLine(out, "BBS-System  " + entry.SystemName);
    if (!entry.Password.empty()) CfgLine(out, " Password   " + entry.Password);
    if (!entry.Phone.empty()) CfgLine(out, " Phone      " + entry.Phone);
    CfgLine(out, " Capability " + CapabilityList(entry.CapabilityFlags));
    CfgLine(out, kSeparator);
}

// A book with no record or just one still gives the three comment lines, and ConvertPhonebook
// appends them.
std::string BbsDataBlock(const std::vector<PhonebookEntry>& entries, int mode) {
    std::string out;
    CfgLine(out, kRule);
    CfgLine(out, ";Converted by KVUPHONE");
    CfgLine(out, kRule);
    // the phonebook's first record is never converted
    for (size_t i = 1; i < entries.size(); ++i) WriteBbsDataEntry(out, entries[i], mode);
    return out;
}

std::string PhonebookPath(const std::string& dir, const std::string& name) {
    // "C:\FD\" is used as it stands, "C:\FD" gets a backslash and "/home/fd" a slash before the
    // name.
    if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) return dir + name;
    // a POSIX directory stays a POSIX path; a backslash would turn it into a DOS one. An
    // empty one is DOS's "\": the root of the current drive.
    return dir + (dir.empty() || plat::IsDosForm(dir) ? "\\" : "/") + name;
}

void Fatal(const std::string& message) {
    WriteText("Fatal: " + message + "\n\n");
    NewLine();
    plat::ExitProgram(0);
}

void ConvertPhonebook(const std::vector<std::string>& args) {
    ClearWindow();
    SetTextAttr(0x0F);
    WriteText(kPhoneTitle);
    SetTextAttr(0x0B);
    WriteLine("              PHONEBOOK to BBSDATA.CFG converter");
    SetTextAttr(0x07);
    NewLine();
    // A wrong number of arguments shows the usage and returns normally, with no file opened.
    if (args.size() != 2) {
        ShowUsage();
        return;
    }

    const int mode = ModeNumber(args[0]);
    const std::string& dir = args[1];
    std::string path;
    if (mode == kModeTerminate) {
        WriteLine("Converting TERMINAT.FON");
        path = PhonebookPath(dir, "TERMINAT.FON");
    } else if (mode == kModeFd202 || mode == kModeFd220) {
        WriteLine("Converting TERMPHON.FD");
        path = PhonebookPath(dir, "TERMPHON.FD");
    } else {
        Fatal("Unknown mode!");
    }

    std::vector<PhonebookEntry> entries;
    {
        // The book and its image live in this block and are gone before the output is written. The
        // entries hold their own copies of the texts, so they outlast the image.
        plat::File book;
        if (plat::Open(book, path, plat::Access::Read, plat::Share::DenyNone) != plat::kOk)
            Fatal("Unable to open " + path);
        const std::string image = ReadPhonebook(book, mode);
        plat::CheckIo(plat::Close(book));
        switch (ParsePhonebook(image, mode, entries)) {
        case ParseResult::Ok:
            break;
        // Fatal does not return, so these cases need no break and no part of a damaged book
        // reaches the output.
        case ParseResult::ShortHeader:
            Fatal("Error in start of phonebook");
        case ParseResult::PartialRecord:
            Fatal("Incomplete record at end of phonebook");
        }
    }

    // BBSDATA.CFG is touched only once the whole book has been read
    const std::string block = BbsDataBlock(entries, mode);
    plat::File cfg;
    plat::CheckIo(plat::Open(cfg, "BBSDATA.CFG", plat::Access::Write, plat::Share::DenyNone,
                             plat::OpenMode::OpenOrCreate));
    int64_t end = 0;
    // Moving to the end first is what makes the write an append; without it the block would go
    // over the start of an existing file. Nothing looks for entries already there, so converting
    // the same book twice lists its systems twice.
    plat::CheckIo(plat::SeekEnd(cfg, end));
    plat::CheckIo(plat::Write(cfg, block.data(), block.size()));
    plat::CheckIo(plat::Close(cfg));
}
