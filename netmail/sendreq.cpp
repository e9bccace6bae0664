#include "netmail/sendreq.h"

#include "core/log.h"
#include "core/mailerstatus.h"
#include "core/runcontext.h"
#include "core/semaphores.h"
#include "netmail/busyflags.h"
#include "netmail/flowfile.h"
#include "netmail/outbound.h"
#include "netmail/outboundnames.h"
#include "netmail/toss.h"
#include "platform/console.h"
#include "platform/files.h"
#include "support/text.h"
#include "support/textfile.h"

#include <cctype>
#include <optional>

namespace {

// One command's work on a system's outbound: the system's busy flag taken around
// the directory choice (a point's flag lives in its point directory, which may only
// now be created), then job(place), then the mailer told to rescan, the flag still
// held. A busy node is logged as what + " [Node is buzy!]", and the next toss does
// not pass its work by.
template <typename Job>
void WithOutbound(const FidoAddress& address, const std::string& what, Job job) {
    BusyFlag busy;
    OutboundPlace place;
    bool free = TakeBusyFlag(busy, address);
    if (free) {
        place = EnsureOutboundDirs(address);
        free = TakeBusyFlag(busy, address);
    }
    if (!free) {
        gTossContext.TossStampValid = false;
        LogLine(what + " [Node is buzy!]");
        return;
    }
    job(place);
    SignalRescan();
}

// The entry appended to the file at path unless a line there is the same
// (SameSendEntry); logged as what and shown, with " [already done]" for one found.
void AppendEntryOnce(const std::string& path, const std::string& entry, const std::string& what,
                     const std::string& shown) {
    if (LineInFile(path, entry)) {
        LogLine(what + "  " + OutsideText(shown) + " [already done]");
        return;
    }
    TextFile f;
    OpenOutboundAppend(f, path, false);
    AppendOutboundLines(f, {entry});
    CloseTextFile(f);
    LogLine(what + "  " + OutsideText(shown));
}

// A flow entry as typed; a DOS path is upper-cased, a POSIX one keeps its case,
// since the mailer must find the file by that name.
std::string FlowEntry(const std::string& file) {
    return plat::IsDosForm(SplitSendMark(file).path) ? UpperCase(file) : file;
}

char Letter(char flavour) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(flavour)));
}

} // namespace

void SendFile(const FidoAddress& address, const std::string& file, char flavour) {
    PutIntText("KVXUTiL /SEND");
    std::string entry = FlowEntryForm(FlowEntry(file));
    char letter = Letter(flavour);
    std::string what =
        std::string("FAtt(") + letter + ")" + kArrowSeparator + FormatAddress(address);
    WithOutbound(address, what, [&](const OutboundPlace& place) {
        AppendEntryOnce(place.File(FlowExtension(letter)), entry, what, entry);
    });
    // Written all the same: a batch may make the file later. Said, since a typing
    // error would otherwise only show when the mailer finds nothing to send.
    std::string path = SplitSendMark(FlowEntry(file)).path;
    if (!plat::FileExists(path)) {
        std::string warning = "Warning: " + OutsideText(path) + " does not exist (yet)";
        LogLine(warning);
        plat::NoteOnStandardError(warning);
    }
}

void RequestFile(const FidoAddress& address, const std::string& file, const std::string& password) {
    PutIntText("KVXUTiL /REQ");
    FlowLine request;
    request.path = UpperCase(file);
    if (!password.empty()) request.password = UpperCase(password);
    std::string what = std::string("FReq") + kArrowSeparator + FormatAddress(address);
    WithOutbound(address, what, [&](const OutboundPlace& place) {
        // The password goes into the request file only, never into the log.
        AppendEntryOnce(place.File(kRequestExtension), FormatFlowLine(request), what, request.path);
    });
}

void PollNode(const FidoAddress& address, char flavour) {
    PutIntText("KVXUTiL /POLL");
    WithOutbound(address, "Preparing poll on: " + FormatAddress(address),
                 [&](const OutboundPlace& place) {
                     // An existing flow file keeps its entries; a missing one is created empty.
                     TextFile f;
                     OpenOutboundAppend(f, place.File(FlowExtension(Letter(flavour))), false);
                     CloseTextFile(f);
                     LogLine("Preparing poll on " + FormatAddress(address));
                 });
}

bool LineInFile(const std::string& path, const std::string& text) {
    TextFile f;
    if (OpenFileRead(f, path) != plat::kOk) return false;
    bool found = false;
    while (!found && !TextEof(f)) found = SameSendEntry(text, ReadTextLine(f));
    CloseTextFile(f);
    return found;
}

void SendCommand() {
    SendFile(gRunContext.TargetAddress, gRunContext.FileArg, gRunContext.FlavourArg);
}

void RequestCommand() {
    RequestFile(gRunContext.TargetAddress, gRunContext.FileArg, gRunContext.PasswordArg);
}

void PollCommand() {
    PollNode(gRunContext.TargetAddress, gRunContext.FlavourArg ? gRunContext.FlavourArg : 'I');
}
