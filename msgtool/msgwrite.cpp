/*
 * Makes one stored netmail from gMsgToolArgs and the text on standard input. WriteNetmail checks
 * addresses, names, subject and folder before it reads the text, takes a MSGID serial and creates
 * the message, so input refused by those checks uses up no serial. Refused input ends the run in
 * Refuse, which does not return. The message context carries the serial to the message code and
 * brings back the name of the file it made.
 */
#include "msgtool/msgwrite.h"

#include "core/log.h"
#include "core/mailerconfig.h"
#include "core/runcontext.h"
#include "msgtool/msgargs.h"
#include "msgtool/msgoutput.h"
#include "msgtool/msgserial.h"
#include "msgtool/msgstartup.h"
#include "netmail/flowfile.h"
#include "netmail/message.h"
#include "netmail/packet.h"
#include "netmail/toss.h"
#include "nodes/origin.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "support/text.h"

#include <cstdio>

namespace {

// 65535 has five digits. The limit counts leading zeros too, so 000001 is refused.
constexpr size_t kPartDigitsMax = 5;

// One part of an address: digits up to the next of the given stops.
bool TakePart(const std::string& text, size_t& pos, const char* stops, uint16_t& part) {
    // In "2:5020/1", from pos 2 with the stop "/", the digits are "5020" and pos ends at 6, on the
    // slash. The stop itself is not consumed: the caller checks it and steps over it. On failure
    // pos and part stay as they were.
    size_t end = text.find_first_of(stops, pos);
    if (end == std::string::npos) end = text.size();
    std::string digits = text.substr(pos, end - pos);
    long value = 0;
    if (digits.empty() || digits.size() > kPartDigitsMax ||
        digits.find_first_not_of("0123456789") != std::string::npos ||
        !ParseDecimal(digits, value) || value > 0xFFFF)
        return false;
    part = static_cast<uint16_t>(value);
    pos = end;
    return true;
}

std::string IoText(int code) {
    switch (code) {
    case plat::kFileNotFound:
        return "file not found";
    case plat::kPathNotFound:
        return "path not found";
    case plat::kAccessDenied:
        return "no permission";
    case plat::kWriteError:
        return "write error (the disk may be full)";
    default:
        return "I/O error " + std::to_string(code);
    }
}

// What the exit code says of a failed write: a missing folder, no permission, or
// the I/O code itself.
[[noreturn]] void RefuseIo(int code, const std::string& what) {
    int exitCode =
        code == plat::kFileNotFound || code == plat::kPathNotFound ? kExitNoFolder : code;
    Refuse(exitCode, what + ": " + IoText(code));
}

void CheckName(const std::string& option, const std::string& name) {
    if (name.empty()) Refuse(kExitRefused, option + " is empty");
    // Command-line names were converted to code page 437, one byte for each character, so size()
    // counts characters.
    if (name.size() > kPackedNameMax)
        Refuse(kExitRefused, option + " \"" + name + "\" is " + std::to_string(name.size()) +
                                 " characters long; a packet carries at most " +
                                 std::to_string(kPackedNameMax));
}

void CheckSubject(const std::string& subject, const char* what) {
    if (subject.size() > kPackedSubjectMax)
        Refuse(kExitRefused, std::string(what) + " is " + std::to_string(subject.size()) +
                                 " characters long; a packet carries at most " +
                                 std::to_string(kPackedSubjectMax));
}

FidoAddress AddressOption(const char* option, const std::string& text) {
    FidoAddress a;
    if (!ParseAddressStrictly(text, a))
        Refuse(kExitRefused, std::string(option) + " " + text +
                                 " is no address (zone:net/node or zone:net/node.point)");
    return a;
}

std::string ReadStandardInput() {
    std::string text;
    char chunk[16384];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) text.append(chunk, got);
    // fread gives 0 at the end of the input and on an error alike. Without this test a text cut
    // short by a read error would be sent as if it were whole.
    if (std::ferror(stdin)) plat::RuntimeErrorExit(plat::kReadError);
    return text;
}

} // namespace

// Works on a local address and assigns the caller's only at the end, so a failure leaves that one
// untouched. "2:5020/1.4@fidonet" gives zone 2, net 5020, node 1 and point 4.
bool ParseAddressStrictly(const std::string& text, FidoAddress& address) {
    std::string t = text.substr(0, text.find('@'));
    FidoAddress a;
    size_t pos = 0;
    if (!TakePart(t, pos, ":", a.Zone) || pos >= t.size() || t[pos] != ':') return false;
    ++pos;
    if (!TakePart(t, pos, "/", a.Net) || pos >= t.size() || t[pos] != '/') return false;
    ++pos;
    if (!TakePart(t, pos, ".", a.Node)) return false;
    // The node part ends at a '.' or at the end of the text, so anything left here starts with the
    // dot of a point.
    if (pos < t.size()) {
        ++pos; // the '.'
        // With no stops the rest of the text must be the number: "1.2.3" fails on its second dot,
        // and a dot with nothing after it fails as empty.
        if (!TakePart(t, pos, "", a.Point)) return false;
    }
    if (a.Zone == 0) return false;
    address = a;
    return true;
}

std::string AttachSubject(const std::vector<std::string>& files, bool check) {
    std::string subject;
    for (const std::string& file : files) {
        if (file.empty()) Refuse(kExitRefused, "--attach names an empty file name");
        // The mailer reads the flow file from its own directory.
        std::string path = plat::FullPath(file);
        // The full path is what is tested, so a blank in the current directory's name refuses a
        // relative file name as well.
        if (path.find(' ') != std::string::npos)
            Refuse(kExitRefused, "the file name \"" + path +
                                     "\" holds a blank, which the list of files in the subject "
                                     "cannot carry");
        if (check && !plat::FileExists(path)) {
            // This only picks the wording; a directory is refused either way. With check off
            // neither test is made.
            if (plat::DirectoryExists(path))
                Refuse(kExitRefused, "the file to attach " + path + " is a directory");
            Refuse(kExitRefused, "the file to attach " + path +
                                     " does not exist (--no-check attaches it all the same)");
        }
        if (!subject.empty()) subject += ' ';
        subject += path;
    }
    return subject;
}

std::string RequestSubject(const std::vector<std::string>& requests) {
    std::string subject;
    for (const std::string& request : requests) {
        // The split is at the first '!', so a password may hold one itself: "FILES!A!B" becomes
        // "FILES !A!B". A '!' with nothing after it counts as no password and is dropped, while
        // one at the start leaves no name and is refused.
        size_t bang = request.find('!');
        std::string name = request.substr(0, bang);
        std::string password = bang == std::string::npos ? "" : request.substr(bang + 1);
        if (name.empty()) Refuse(kExitRefused, "--request " + request + " names no file");
        // Looks at the whole request, because a blank in the password would break the list just as
        // one in the name would.
        if (request.find(' ') != std::string::npos)
            Refuse(kExitRefused, "--request \"" + request +
                                     "\" holds a blank, which the list of names in the subject "
                                     "cannot carry");
        if (!subject.empty()) subject += ' ';
        subject += password.empty() ? name : name + " !" + password;
    }
    return subject;
}

std::vector<std::string> BodyLines(const std::string& utf8, bool& lostCharacters) {
    std::string text = plat::Utf8ToCp437(utf8);
    lostCharacters = LostCharacters(utf8, text);
    return TextLines(text);
}

void WriteNetmail() {
    const MsgToolArgs& a = gMsgToolArgs;
    const MailerConfig& config = gMailerConfig;

    // The destination and the recipient, and the subject when nothing is attached or requested,
    // must be set before this runs: they are dereferenced without a test.
    FidoAddress dest = AddressOption("--dest", *a.dest);
    // As /NOTIFY chooses it: the AKA nearest to the destination.
    FidoAddress orig = a.orig ? AddressOption("--orig", *a.orig) : OriginAkaFor(dest);
    // An address from --orig never has zone 0, as the strict parse refuses it, so this can only be
    // the result of OriginAkaFor.
    if (orig.Zone == 0)
        Refuse(kExitRefused, "the mailer configuration " + gRunContext.MailerCfgPath +
                                 " has no AKA to send from; give --orig");
    CheckName("--to", *a.to);
    std::string from = a.from ? *a.from : config.SysopName.empty() ? "Sysop" : config.SysopName;
    // The configured name goes through the same check as --from, since it can be too long as well.
    // The label tells the user which of the two to change.
    CheckName(a.from ? "--from" : "the SYSOP name of the mailer configuration (give --from)", from);

    uint16_t attributes = kMsgLocal;
    std::string subject;
    // The subject field carries the list of files, so a message is an attach, a request or a plain
    // one. An attach is looked at first, and a request or subject given beside it would not be
    // used.
    if (!a.attach.empty()) {
        subject = AttachSubject(a.attach, !a.noCheck);
        CheckSubject(subject, "the list of files to attach");
        attributes |= kMsgFileAttached;
    } else if (!a.request.empty()) {
        subject = RequestSubject(a.request);
        CheckSubject(subject, "the list of files to request");
        attributes |= kMsgFileRequest;
    } else {
        subject = *a.subject;
        CheckSubject(subject, "--subject");
    }
    if (a.isPrivate) attributes |= kMsgPrivate;
    if (a.flavour == 'C') attributes |= kMsgCrash;
    if (a.flavour == 'H') attributes |= kMsgHold;
    // Crash and hold have attribute bits, set above; these four go as words separated by blanks.
    // Flavour D with kfs gives "DIR KFS".
    std::string flags;
    auto addFlag = [&flags](const char* word) {
        flags += flags.empty() ? word : std::string(" ") + word;
    };
    if (a.flavour == 'D') addFlag("DIR");
    if (a.flavour == 'I') addFlag("IMM");
    if (a.kfs) addFlag("KFS");
    if (a.tfs) addFlag("TFS");

    std::string folder = MsgToolFolder();
    if (folder.empty())
        Refuse(kExitNoFolder, "the mailer configuration " + gRunContext.MailerCfgPath +
                                  " names no NETMAIL folder; give --folder");
    if (!plat::DirectoryExists(folder))
        Refuse(kExitNoFolder, "the netmail folder " + folder + " does not exist");

    // All of the text before the file is made: a toss that meets the message finds
    // it whole, not waiting for a slow standard input.
    bool lostInText = false;
    std::vector<std::string> lines = BodyLines(ReadStandardInput(), lostInText);

    std::string serial;
    int rc = TakeMsgIdSerial(gRunContext.ProgramDir, serial);
    if (rc != plat::kOk)
        RefuseIo(rc,
                 "the MSGID serial cannot be kept in " + gRunContext.ProgramDir + kSerialFileName);

    MessageContext& mc = MutableMessageContext();
    // Captured by value: the provider stays in the message context after this function returns,
    // when a reference to the local serial would dangle.
    mc.MsgIdSerialProvider = [serial] { return serial; };
    SetMessageAddresses(orig, dest);
    ResetAttributes();
    AddAttributes(attributes);
    SetMessageFlags(flags);
    // The name is read back from here once the message is closed, so one left by an earlier
    // message must not remain.
    mc.CreatedName.clear();
    try {
        CreateMessage();
        WriteMessageHeader(from, *a.to, subject);
        for (const std::string& line : lines) WriteMessageLine(line);
        CloseMessage();
    } catch (const plat::RuntimeError& e) {
        // Nothing of it is in the folder yet: it gets its name only once it is whole.
        DiscardMessage();
        RefuseIo(e.code, "no message could be written in " + folder);
    }

    if (a.lostCharacters || lostInText)
        PrintError("warning: characters that code page 437 lacks were written as '?'");
    // The subject of a request holds its passwords in clear text, as RequestSubject built it, so
    // they are taken out before it is logged.
    LogLine("kvxmsg : " + FormatAddress(orig) + kArrowSeparator + FormatAddress(dest) + "  " +
            mc.CreatedName + "  " + WithoutPasswords(subject));
    std::string host;
    // The message is already stored by now, so a name without a host path is no failure: the name
    // as created is printed instead, in UTF-8.
    if (plat::HostPath(mc.CreatedName, host) != plat::kOk) host = plat::Cp437ToUtf8(mc.CreatedName);
    std::fwrite(host.data(), 1, host.size(), stdout);
    std::fputc('\n', stdout);
}
