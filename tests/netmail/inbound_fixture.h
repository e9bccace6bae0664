// Inbound packets laid out byte by byte, independent of the reader under test.
#pragma once

#include "netmail_fixture.h"

#include <string>
#include <vector>

namespace inboundfix {

using netmailfix::Word;

struct Addr {
    uint16_t zone = 0, net = 0, node = 0, point = 0;
};

struct Packed {
    uint16_t origNode = 0, destNode = 0, origNet = 0, destNet = 0, attribute = 0;
    std::string date = "01 Jan 26  10:20:30";
    std::string to = "Point User", from = "Boss Sysop", subject = "Hello";
    std::string text = "Hello there\r";
};

// A type 2+ header from orig to dest with the password (at most 8 characters).
inline std::string Header(const Addr& orig, const Addr& dest, const std::string& password = "") {
    std::string h;
    h += Word(orig.node) + Word(dest.node) + Word(126) + Word(0) + Word(1) + Word(10) + Word(20) +
         Word(30) + Word(0) + Word(2) + Word(orig.point ? 0xFFFF : orig.net) + Word(dest.net);
    h += std::string("\xFE\x01", 2); // product code low, major revision
    h += netmailfix::Field(password, 8);
    h += Word(orig.zone) + Word(dest.zone) + Word(orig.point ? orig.net : 0);
    h += Word(0x0100);               // capability word, byte-swapped copy
    h += std::string("\x00\x01", 2); // product code high, minor revision
    h += Word(0x0001);               // capability word: 2+
    h += Word(orig.zone) + Word(dest.zone) + Word(orig.point) + Word(dest.point);
    h += std::string(4, '\0');
    return h;
}

inline std::string Message(const Packed& m) {
    std::string b = Word(2) + Word(m.origNode) + Word(m.destNode) + Word(m.origNet) +
                    Word(m.destNet) + Word(m.attribute) + Word(0);
    b += netmailfix::Field(m.date, 20);
    b += m.to + '\0' + m.from + '\0' + m.subject + '\0' + m.text + '\0';
    return b;
}

inline std::string Packet(const std::string& header, const std::vector<Packed>& messages) {
    std::string p = header;
    for (const Packed& m : messages) p += Message(m);
    return p + Word(0);
}

} // namespace inboundfix
