#include "netmail/flowfile.h"

#include "platform/files.h"
#include "platform/runtime.h"
#include "support/text.h"

namespace {

bool IsSendMark(char c) {
    return c == kKillMark || c == kTruncateMark;
}

// Between the names of a subject: a blank and any other whitespace, so that a
// line end or a tab never goes into a flow line. Other control bytes stay in the
// name as it was written.
bool IsNameSeparator(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// For the log, a word after any control byte may be a request password as well.
bool IsLogSeparator(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

std::vector<std::string> SubjectWords(const std::string& text) {
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = pos;
        while (end < text.size() && !IsNameSeparator(text[end])) ++end;
        if (end > pos) words.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return words;
}

} // namespace

FlowLine ParseFlowLine(const std::string& text) {
    if (!text.empty() && text[0] == kHandledMark) return FlowLine{kHandledMark, text.substr(1), {}};
    return SplitSendMark(text);
}

FlowLine SplitSendMark(const std::string& text) {
    if (!text.empty() && IsSendMark(text[0])) return FlowLine{text[0], text.substr(1), {}};
    return FlowLine{0, text, {}};
}

std::string FormatFlowLine(const FlowLine& line) {
    std::string text;
    if (line.mark) text += line.mark;
    text += line.path;
    if (line.password) text += " !" + *line.password;
    return text;
}

std::string FlowEntryForm(const std::string& entry) {
    if (UpperCase(plat::GetEnv("KVX_FLOW_PATHS")) != "HOST") return entry;
    FlowLine line = SplitSendMark(entry);
    std::string host;
    if (!plat::IsDosForm(line.path) || !plat::FileExists(line.path) ||
        plat::HostPath(line.path, host) != plat::kOk)
        return entry;
    // the name's bytes as they are on disk, which is what binkd opens
    line.path = host;
    return FormatFlowLine(line);
}

std::string TossLineKey(const std::string& line) {
    return UpperCase(SplitSendMark(line).path);
}

std::string TossSubjectKey(const std::string& subject) {
    return UpperCase(subject);
}

bool SameTossEntry(const std::string& subject, const std::string& line) {
    return TossSubjectKey(subject) == TossLineKey(line);
}

bool SameSendEntry(const std::string& entry, const std::string& line) {
    return UpperCase(entry) == UpperCase(line);
}

std::string CleanEntryKey(const std::string& entry) {
    std::string key = Trim(entry);
    if (plat::IsDosForm(key)) key = UpperCase(key);
    return SplitSendMark(key).path;
}

bool SameCleanEntry(const std::string& a, const std::string& b) {
    return CleanEntryKey(a) == CleanEntryKey(b);
}

std::vector<std::string> FlowEntries(const std::string& text, const std::string& prefix) {
    std::vector<std::string> entries;
    std::vector<std::string> words = SubjectWords(text);
    for (size_t i = 0; i < words.size(); ++i) {
        if (!prefix.empty() && words[i] == prefix) continue;
        std::string entry = StartsWith(words[i], prefix) ? words[i] : prefix + words[i];
        // A request password stays on the line of its file.
        if (i + 1 < words.size() && words[i + 1][0] == '!') {
            entry += ' ';
            entry += words[++i];
        }
        entries.push_back(entry);
    }
    return entries;
}

std::string WithoutPasswords(const std::string& text) {
    std::string result;
    size_t pos = 0;
    bool first = true;
    while (pos <= text.size()) {
        size_t end = pos;
        while (end < text.size() && !IsLogSeparator(text[end])) ++end;
        std::string word = text.substr(pos, end - pos);
        if (word.empty() || word[0] != '!') {
            // Whitespace becomes a blank; another control byte is logged where it stood.
            if (!first) result += IsNameSeparator(text[pos - 1]) ? ' ' : text[pos - 1];
            result += word;
            first = false;
        }
        pos = end + 1;
    }
    return result;
}

void MarkFlowLine(TextFile& f, int64_t start) {
    plat::CheckIo(plat::WriteAt(f.file, start, &kHandledMark, 1));
}
