/*
 * Turns address text into four 16-bit numbers and builds display text and outbound names from
 * them. ParseAddress rejects nothing: a missing part becomes 0, so 2:240/100 gets point 0. The
 * name builders go through Hex4, which pads to four lowercase hex digits, so net 240 and node 100
 * give 00f00064.
 */
#include "core/address.h"

FidoAddress ParseAddress(const std::string& text) {
    uint16_t parts[4] = {0, 0, 0, 0};
    size_t pos = 0;
    for (uint16_t& part : parts) {
        uint32_t value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Masking at each digit keeps the value modulo 65536 however long the run is: 65537
            // becomes 1.
            value = (value * 10 + static_cast<uint32_t>(text[pos] - '0')) & 0xFFFF;
            ++pos;
        }
        part = static_cast<uint16_t>(value);
        // At the end of the text this just moves pos further; the remaining parts then find no
        // digits.
        ++pos; // the one character that ended the run
    }
    return FidoAddress{parts[0], parts[1], parts[2], parts[3]};
}

std::string FormatAddress(const FidoAddress& a) {
    return std::to_string(a.Zone) + ":" + std::to_string(a.Net) + "/" + std::to_string(a.Node) +
           "." + std::to_string(a.Point);
}

std::string FormatAddress3D(const FidoAddress& a) {
    return std::to_string(a.Zone) + ":" + std::to_string(a.Net) + "/" + std::to_string(a.Node);
}

bool SameAddress(const FidoAddress& a, const FidoAddress& b) {
    return a.Zone == b.Zone && a.Net == b.Net && a.Node == b.Node && a.Point == b.Point;
}

void ClearAddress(FidoAddress& a) {
    a = FidoAddress{};
}

std::string Hex4(uint16_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string s(4, '0');
    for (int i = 3; i >= 0; --i) {
        s[static_cast<size_t>(i)] = digits[value & 0xF];
        value = static_cast<uint16_t>(value >> 4);
    }
    return s;
}

std::string NetNodeName(const FidoAddress& a) {
    return Hex4(a.Net) + Hex4(a.Node);
}

std::string PointName(const FidoAddress& a) {
    return "0000" + Hex4(a.Point);
}

char PacketLetter(char flowLetter) {
    // Lowercase ASCII is folded first, so f gives O and c gives C.
    char up =
        (flowLetter >= 'a' && flowLetter <= 'z') ? static_cast<char>(flowLetter - 32) : flowLetter;
    return (up == 'F' || up == 'R') ? 'O' : up;
}
