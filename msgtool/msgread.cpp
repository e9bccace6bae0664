/*
 * Reads stored messages into StoredMessageView records and prints them, either as a table with a
 * row for each *.MSG file or as one message in full. Both commands go through ReadStoredMessage,
 * which notes trouble in the record (readResult, damage) instead of ending the run, so the list
 * can go on past a bad file. Message texts stay in code page 437, one byte to a character, while
 * they are cut and padded; Harmless converts them just before output.
 */
#include "msgtool/msgread.h"

#include "msgtool/msgargs.h"
#include "msgtool/msgoutput.h"
#include "msgtool/msgstartup.h"
#include "platform/files.h"
#include "support/pathtext.h"
#include "support/text.h"

#include <algorithm>
#include <vector>

namespace {

// In the stored message format the date follows two names of 36 bytes and a subject of 72: 36 + 36
// + 72 = 144.
constexpr size_t kDateOffset = 144;

// The list's columns: width of each text, in characters.
constexpr size_t kNumberWidth = 5;
constexpr size_t kNameWidth = 16;
constexpr size_t kSubjectWidth = 24;
constexpr size_t kAddressWidth = 15;
constexpr size_t kDateWidth = 19;

// The index is the bit number: entry 0 stands for 0x0001 and entry 15 for 0x8000.
const char* const kAttributeWords[16] = {"Pvt",    "Crash", "Rcvd",  "Sent", "Att",  "Trs",
                                         "Orphan", "K/S",   "Local", "Hold", "Rsvd", "Req",
                                         "RRq",    "RRc",   "ARq",   "URq"};

// Cuts before it pads, so a cell takes width + 1 places whatever the text: 17 for a name. It
// counts bytes, so it has to run before the conversion to UTF-8.
std::string Column(const std::string& text, size_t width) {
    return PadRight(Cut(text, width), width) + " ";
}

// The file-request and update-request bits: the subject's words that begin with
// "!" are the passwords of the files before them.
constexpr uint16_t kRequestBits = 0x0800 | 0x8000;

// A request's passwords are secrets: each shown as "!****", always four, so that
// not even its length shows.
std::string ListedSubject(const MsgHeader& h) {
    // Without either request bit a leading '!' is ordinary text, and the subject stays as it is.
    if (!(h.Attribute & kRequestBits)) return h.Subject;
    std::string shown;
    size_t from = 0;
    // Copies word by word and keeps the blanks: "A.ZIP !abc B.ZIP" becomes "A.ZIP !**** B.ZIP".
    // After the last word, from is size + 1, which ends the loop; an empty subject takes one round
    // and stays empty.
    while (from <= h.Subject.size()) {
        size_t blank = h.Subject.find(' ', from);
        if (blank == std::string::npos) blank = h.Subject.size();
        std::string word = h.Subject.substr(from, blank - from);
        shown += !word.empty() && word[0] == '!' ? "!****" : word;
        if (blank < h.Subject.size()) shown += ' ';
        from = blank + 1;
    }
    return shown;
}

std::string IoText(int code) {
    return code == plat::kAccessDenied ? "no permission" : "I/O error " + std::to_string(code);
}

} // namespace

StoredMessageView ReadStoredMessage(const std::string& path) {
    StoredMessageView m;
    m.path = path;
    plat::File f;
    m.readResult = plat::Open(f, path, plat::Access::Read, plat::Share::DenyNone);
    if (m.readResult != plat::kOk) return m;
    m.size = f.sizeAtOpen;
    std::string bytes(
        static_cast<size_t>(std::min<int64_t>(m.size, kMsgHeaderSize + kShownTextMax)), '\0');
    size_t got = 0;
    m.readResult = plat::Read(f, bytes.data(), bytes.size(), got);
    (void)plat::Close(f); // read only: nothing of ours to lose
    if (m.readResult != plat::kOk) return m;
    // The read may deliver less than was asked for; the zero bytes left from the allocation must
    // not pass for message text.
    bytes.resize(got);
    if (got < kMsgHeaderSize) {
        m.damage = "shorter than a message header (" + std::to_string(got) + " bytes)";
        return m;
    }
    // A date without its NUL is noted as damage, but decoding goes on: show prints such a message
    // with a warning, while the list gives only the damage.
    const auto* raw = reinterpret_cast<const uint8_t*>(bytes.data());
    // The writer ends the date with a NUL; a name or subject may fill its field.
    if (std::find(raw + kDateOffset, raw + kDateOffset + kMsgDateSize, 0) ==
        raw + kDateOffset + kMsgDateSize)
        m.damage = "the date does not end within its field";
    m.header = DecodeMsgHeader(raw);
    m.text = bytes.substr(kMsgHeaderSize);
    m.textCut = m.size > static_cast<int64_t>(got);
    // This call has to come before the two addresses are taken from gMessageContext. They are
    // copied into the record because that context is shared between messages.
    TakeMessageInfo(m.header, m.text);
    m.orig = gMessageContext.Orig;
    m.dest = gMessageContext.Dest;
    return m;
}

std::string AttributeWords(uint16_t attribute) {
    std::string words;
    // Built by appending: GCC 12's -Wrestrict misreads "" + std::string in Release.
    for (unsigned bit = 0; bit < 16; ++bit) {
        // For example, 0x0101 has bits 0 and 8 set and gives "Pvt Local"; 0 gives an empty text.
        if (!(attribute & (1u << bit))) continue;
        if (!words.empty()) words += ' ';
        words += kAttributeWords[bit];
    }
    return words;
}

// Digits only, so signs and blanks are out, and the value must lie in 1 to 65535. Leading zeros
// pass: "007" counts as message 7.
bool IsMessageNumber(const std::string& text) {
    long number = 0;
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
           ParseDecimal(text, number) && number >= 1 && number <= 0xFFFF;
}

std::string ListHeading() {
    // The columns and widths must match those of ListLine, or the headings no longer stand above
    // their texts.
    return PadLeft("Nr", kNumberWidth) + " " + Column("From", kNameWidth) +
           Column("To", kNameWidth) + Column("Subject", kSubjectWidth) +
           Column("Orig", kAddressWidth) + Column("Dest", kAddressWidth) +
           Column("Date", kDateWidth) + "Attributes";
}

std::string ListLine(const StoredMessageView& m, const std::string& label) {
    std::string line = PadLeft(label, kNumberWidth) + " ";
    // After a failed read the header was not decoded, so the row ends with the reason.
    if (m.readResult != plat::kOk) return line + "cannot be read: " + IoText(m.readResult);
    if (!m.damage.empty()) return line + "damaged: " + m.damage;
    const MsgHeader& h = m.header;
    return line + Column(h.FromUser, kNameWidth) + Column(h.ToUser, kNameWidth) +
           Column(ListedSubject(h), kSubjectWidth) + Column(FormatAddress(m.orig), kAddressWidth) +
           Column(FormatAddress(m.dest), kAddressWidth) + Column(h.DateTime, kDateWidth) +
           AttributeWords(h.Attribute);
}

void ListNetmail() {
    std::string folder = MsgToolFolder();
    if (folder.empty())
        Refuse(kExitNoFolder,
               "no netmail folder: the mailer configuration names none; give --folder");
    if (!plat::DirectoryExists(folder))
        Refuse(kExitNoFolder, "the netmail folder " + folder + " does not exist");

    struct Entry {
        unsigned number = 0; // 0: a name that is no message number
        std::string name, label;
    };
    std::vector<Entry> entries;
    plat::Search search;
    plat::FindEntry found;
    for (int rc = plat::FindFirst(search, JoinPath(folder, "*.MSG"), 0, found); rc == plat::kOk;
         rc = plat::FindNext(search, found)) {
        std::string base = found.name.substr(0, found.name.rfind('.'));
        // 0 can mark other names because IsMessageNumber accepts nothing below 1. Such a file is
        // listed under its base name.
        unsigned number = IsMessageNumber(base) ? static_cast<unsigned>(DecimalOr0(base)) : 0;
        entries.push_back({number, found.name, number ? std::to_string(number) : base});
    }
    plat::FindClose(search);
    // Numbers sort by value, so 2.MSG comes before 10.MSG; names that are no number follow at the
    // end. Equal numbers, as with 7.MSG and 007.MSG, are ordered by name.
    std::sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) {
        if ((x.number == 0) != (y.number == 0)) return x.number != 0;
        return x.number != y.number ? x.number < y.number : x.name < y.name;
    });
    if (entries.empty()) {
        PrintLine("No messages in " + folder);
        return;
    }
    std::fputs((Harmless(ListHeading()) + "\n").c_str(), stdout);
    for (const Entry& e : entries) {
        StoredMessageView m = ReadStoredMessage(JoinPath(folder, e.name));
        std::string line = Harmless(ListLine(m, e.label)) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
}

void ShowNetmail() {
    const std::string& target = gMsgToolArgs.showTarget;
    std::string path = target;
    // A number is looked up in the netmail folder, with leading zeros dropped. Anything else, such
    // as 12.MSG or 70000, is used as a path as it stands, and --folder plays no part.
    if (IsMessageNumber(target)) {
        std::string folder = MsgToolFolder();
        if (!plat::DirectoryExists(folder))
            Refuse(kExitNoFolder, "the netmail folder " + folder + " does not exist");
        path = JoinPath(folder, std::to_string(DecimalOr0(target)) + ".MSG");
    }
    StoredMessageView m = ReadStoredMessage(path);
    if (m.readResult == plat::kFileNotFound || m.readResult == plat::kPathNotFound)
        Refuse(kExitRefused, "there is no message " + path);
    // Apart from a refused access, the I/O code itself becomes the exit status.
    if (m.readResult != plat::kOk)
        Refuse(m.readResult == plat::kAccessDenied ? kExitNoPermission : m.readResult,
               path + " cannot be read: " + IoText(m.readResult));
    // Tests the size and not the damage text, since a message with only a bad date is still shown.
    if (m.size < static_cast<int64_t>(kMsgHeaderSize))
        Refuse(kExitRefused, path + " is damaged: " + m.damage);

    const MsgHeader& h = m.header;
    std::vector<std::string> out;
    out.push_back("Message:    " + path);
    if (!m.damage.empty()) out.push_back("Damaged:    " + m.damage);
    out.push_back("From:       " + h.FromUser + ", " + FormatAddress(m.orig));
    out.push_back("To:         " + h.ToUser + ", " + FormatAddress(m.dest));
    out.push_back("Subject:    " + h.Subject);
    out.push_back("Date:       " + h.DateTime);
    out.push_back("Attributes: " + AttributeWords(h.Attribute) + " (0x" + Hex4(h.Attribute) + ")");
    // The numbers as the header holds them, beside the addresses above, which came from the
    // message context.
    out.push_back("Header:     orig " + std::to_string(h.OrigZone) + ":" +
                  std::to_string(h.OrigNet) + "/" + std::to_string(h.OrigNode) + "." +
                  std::to_string(h.OrigPoint) + ", dest " + std::to_string(h.DestZone) + ":" +
                  std::to_string(h.DestNet) + "/" + std::to_string(h.DestNode) + "." +
                  std::to_string(h.DestPoint) + ", read " + std::to_string(h.TimesRead) +
                  ", cost " + std::to_string(h.Cost) + ", reply to " + std::to_string(h.ReplyTo) +
                  ", next reply " + std::to_string(h.NextReply));

    // Lines end with CR (CR LF as this system writes them, LF alone as some do);
    // NUL bytes at the end are padding.
    std::string text = m.text;
    // If nothing but NULs is found, the result is npos and the whole text goes.
    size_t end = text.find_last_not_of('\0');
    text.erase(end == std::string::npos ? 0 : end + 1);
    std::vector<std::string> kludges, body;
    size_t from = 0;
    // "A\r\nB\n\nC\r" gives A, B, an empty line and C; the final line end adds no further line.
    while (from < text.size()) {
        size_t stop = text.find_first_of("\r\n", from);
        if (stop == std::string::npos) stop = text.size();
        std::string line = text.substr(from, stop - from);
        // Lines starting with byte 0x01 are collected wherever they stand in the text, and lose
        // that byte.
        if (!line.empty() && line[0] == '\x01')
            kludges.push_back(line.substr(1));
        else
            body.push_back(line);
        from = stop + 1;
        if (stop < text.size() && text[stop] == '\r' && from < text.size() && text[from] == '\n')
            ++from;
    }
    out.push_back("Kludges:");
    for (const std::string& k : kludges) out.push_back("  " + k);
    out.push_back("Text:");
    for (const std::string& b : body) out.push_back(b);
    // The count uses m.text, not the trimmed copy, so padding removed above is not reported as
    // left out.
    if (m.textCut)
        out.push_back(
            "[the rest of the file, " +
            std::to_string(m.size - static_cast<int64_t>(kMsgHeaderSize + m.text.size())) +
            " bytes, is not shown]");
    // The newline is added after Harmless, which would turn it into a glyph.
    for (const std::string& line : out) {
        std::string shown = Harmless(line) + "\n";
        std::fwrite(shown.data(), 1, shown.size(), stdout);
    }
}
