#include "netmail/sendreq.h"

#include "core/log.h"
#include "core/mailerstatus.h"
#include "core/runcontext.h"
#include "core/semaphores.h"
#include "netmail/outbound.h"
#include "netmail/toss.h"
#include "platform/files.h"
#include "support/text.h"
#include "support/textfile.h"

#include <cctype>

namespace {

// Takes the system's busy flag around the directory choice (a point's flag lives
// in its point directory, which may only now be created). False: the node is busy.
bool PrepareOutbound(BusyFlag& busy, const FidoAddress& address, OutboundPlace& place) {
    if (!TakeBusyFlag(busy, address)) return false;
    place = EnsureOutboundDirs(address);
    return TakeBusyFlag(busy, address);
}

void AppendLine(const std::string& path, const std::string& line) {
    TextFile f;
    OpenOutboundAppend(f, path, false);
    AppendOutboundLines(f, {line});
    CloseTextFile(f);
}

// A flow entry as typed; a DOS path is upper-cased, a POSIX one keeps its case,
// since the mailer must find the file by that name.
std::string FlowEntry(const std::string& file) {
    std::string path = file;
    if (!path.empty() && (path[0] == '^' || path[0] == '#')) path.erase(0, 1);
    return plat::IsDosForm(path) ? UpperCase(file) : file;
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
    BusyFlag busy;
    OutboundPlace place;
    if (!PrepareOutbound(busy, address, place)) {
        gTossContext.TossStampValid = false;
        LogLine(what + " [Node is buzy!]");
        return;
    }
    std::string flow = place.File(FlowExtension(letter));
    if (LineInFile(flow, entry)) {
        LogLine(what + "  " + OutsideText(entry) + " [already done]");
    } else {
        AppendLine(flow, entry);
        LogLine(what + "  " + OutsideText(entry));
    }
    SignalRescan();
}

void RequestFile(const FidoAddress& address, const std::string& file, const std::string& password) {
    PutIntText("KVXUTiL /REQ");
    std::string name = UpperCase(file);
    std::string secret = UpperCase(password);
    std::string what = std::string("FReq") + kArrowSeparator + FormatAddress(address);
    BusyFlag busy;
    OutboundPlace place;
    if (!PrepareOutbound(busy, address, place)) {
        gTossContext.TossStampValid = false;
        LogLine(what + " [Node is buzy!]");
        return;
    }
    // The password goes into the request file only, never into the log.
    std::string entry = secret.empty() ? name : name + " !" + secret;
    std::string req = place.File(".REQ");
    if (LineInFile(req, entry)) {
        LogLine(what + "  " + OutsideText(name) + " [already done]");
    } else {
        AppendLine(req, entry);
        LogLine(what + "  " + OutsideText(name));
    }
    SignalRescan();
}

void PollNode(const FidoAddress& address, char flavour) {
    PutIntText("KVXUTiL /POLL");
    BusyFlag busy;
    OutboundPlace place;
    if (!PrepareOutbound(busy, address, place)) {
        gTossContext.TossStampValid = false;
        LogLine("Preparing poll on: " + FormatAddress(address) + " [Node is buzy!]");
        return;
    }
    // An existing flow file keeps its entries; a missing one is created empty.
    TextFile f;
    OpenOutboundAppend(f, place.File(FlowExtension(Letter(flavour))), false);
    CloseTextFile(f);
    LogLine("Preparing poll on " + FormatAddress(address));
    SignalRescan();
}

bool LineInFile(const std::string& path, const std::string& text) {
    TextFile f;
    if (OpenFileRead(f, path) != plat::kOk) return false;
    std::string wanted = UpperCase(text);
    bool found = false;
    while (!found && !TextEof(f)) found = UpperCase(ReadTextLine(f)) == wanted;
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
