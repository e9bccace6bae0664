// Stored messages and packets laid out byte by byte, independent of the code
// under test, for the netmail tests.
#pragma once

#include "platform/runtime.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace netmailfix {

inline std::string Word(uint16_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

inline uint16_t WordAt(const std::string& s, size_t offset) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[offset]) |
                                 (static_cast<uint8_t>(s[offset + 1]) << 8));
}

// A NUL-filled fixed field holding the first size characters of text.
inline std::string Field(const std::string& text, size_t size) {
    std::string f = text.substr(0, size);
    f.resize(size, '\0');
    return f;
}

struct StoredMessage {
    std::string from = "Sysop";
    std::string to = "Someone";
    std::string subject = "Test";
    std::string date = "01 Jan 26  00:00:00";
    uint16_t destNode = 0, origNode = 0, origNet = 0, destNet = 0;
    uint16_t destZone = 0, origZone = 0, destPoint = 0, origPoint = 0;
    uint16_t attribute = 0;
    std::string text;
};

inline std::string StoredMessageBytes(const StoredMessage& m) {
    std::string b = Field(m.from, 36) + Field(m.to, 36) + Field(m.subject, 72) + Field(m.date, 20);
    b += Word(0) + Word(m.destNode) + Word(m.origNode) + Word(0) + Word(m.origNet) +
         Word(m.destNet) + Word(m.destZone) + Word(m.origZone) + Word(m.destPoint) +
         Word(m.origPoint) + Word(0) + Word(m.attribute) + Word(0);
    return b + m.text;
}

// One packed message of a type 2 packet.
struct PackedMessage {
    uint16_t type = 0, origNode = 0, destNode = 0, origNet = 0, destNet = 0, attribute = 0,
             cost = 0;
    std::string date; // the 20-byte field, NUL included
    std::string to, from, subject, text;
};

// Reads the packed messages after the 58-byte header up to the terminating zero
// word; false when the packet is malformed or has bytes after that word.
inline bool ParsePacket(const std::string& p, std::vector<PackedMessage>& out) {
    size_t pos = 58;
    auto cstr = [&](std::string& s) {
        size_t end = p.find('\0', pos);
        if (end == std::string::npos) return false;
        s = p.substr(pos, end - pos);
        pos = end + 1;
        return true;
    };
    for (;;) {
        if (pos + 2 > p.size()) return false;
        uint16_t type = WordAt(p, pos);
        if (type == 0) return pos + 2 == p.size();
        if (pos + 34 > p.size()) return false;
        PackedMessage m;
        m.type = type;
        m.origNode = WordAt(p, pos + 2);
        m.destNode = WordAt(p, pos + 4);
        m.origNet = WordAt(p, pos + 6);
        m.destNet = WordAt(p, pos + 8);
        m.attribute = WordAt(p, pos + 10);
        m.cost = WordAt(p, pos + 12);
        m.date = p.substr(pos + 14, 20);
        pos += 34;
        if (!cstr(m.to) || !cstr(m.from) || !cstr(m.subject) || !cstr(m.text)) return false;
        out.push_back(m);
    }
}

// The code of the runtime's error exit that f ends with, 0 when it returns.
inline int ErrorCodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const plat::RuntimeError& e) {
        return e.code;
    }
    return 0;
}

} // namespace netmailfix
