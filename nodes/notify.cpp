#include "nodes/notify.h"

#include "core/log.h"
#include "core/mailerconfig.h"
#include "core/runcontext.h"
#include "core/utilconfig.h"
#include "netmail/message.h"
#include "nodes/nodedata.h"
#include "nodes/origin.h"
#include "platform/files.h"
#include "support/pathtext.h"
#include "support/text.h"
#include "support/textfile.h"

namespace {

bool IsComment(const std::string& line) {
    return !line.empty() && line[0] == ';';
}

// False when the template holds no subject line: then no system can be written to.
bool NotifyNode(NodeDataEntry& node, const std::string& templatePath) {
    // Systems with the N capability are told by other means.
    if (UpperCase(node.values[kNodeCapability]).find('N') != std::string::npos) return true;
    std::string& nodeData = node.values[kNodeData];
    if (nodeData.empty()) return true;
    for (char& c : nodeData)
        if (c == '\t') c = ' ';
    FidoAddress dest = ParseAddress(nodeData.substr(0, nodeData.find(' ')));
    SetMessageAddresses(OriginAkaFor(dest), dest);

    TextFile tpl;
    if (OpenFileRead(tpl, templatePath) != 0) {
        LogLine(templatePath + " can't be read, " + FormatAddress(dest) + " is not notified");
        return true;
    }
    std::string subject;
    bool haveSubject = false;
    while (!haveSubject && !TextEof(tpl)) {
        subject = ReadTextLine(tpl);
        haveSubject = !subject.empty() && !IsComment(subject);
    }
    if (!haveSubject) {
        LogLine(std::string(kNotifyTemplate) + " holds no subject line, no sysop is notified");
        return false;
    }

    std::string& sysop = node.values[kNodeSysop];
    if (sysop.empty()) sysop = "Sysop";
    LogLine("Notify for " + FormatAddress(dest));
    CreateMessage();
    SetMessageFlags(HasOption(OptNotifyDirect) ? "DIR " : "");
    WriteMessageHeader(gMailerConfig.SysopName, sysop, subject);
    while (!TextEof(tpl)) {
        std::string line = ReadTextLine(tpl);
        if (!IsComment(line)) WriteMessageLine(ReplaceNodeMacros(line, node));
    }
    CloseTextFile(tpl);
    CloseMessage();
    return true;
}

} // namespace

void NotifySysops() {
    LogLine("Notifying sysops");
    std::string templatePath = JoinPath(gRunContext.ProgramDir, kNotifyTemplate);
    // Checked once before the loop, so a missing template gives a single log line instead of one
    // per system.
    if (!plat::FileExists(templatePath)) {
        LogLine(std::string(kNotifyTemplate) + " not found!");
        return;
    }
    std::vector<NodeDataEntry> nodes;
    if (!ReadNodeDataFile(nodes)) return;
    ResetAttributes();
    AddAttributes(kMsgPrivate | kMsgLocal);
    for (NodeDataEntry& node : nodes)
        if (!NotifyNode(node, templatePath)) break;
}
