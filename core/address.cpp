/*
 * Turns address text into four 16-bit numbers and back, and builds hex names and a packet letter
 * from them. The functions share no state. Parsing accepts any text, so a caller that must refuse
 * bad input has to check it separately.
 */
#include "core/address.h"

FidoAddress ParseAddress(const std::string& text) {
    uint16_t parts[4] = {0, 0, 0, 0};
    size_t pos = 0;
    for (uint16_t& part : parts) {
        uint32_t value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Masking at each digit gives the same remainder as reducing at the end, and value
            // cannot overflow however long the run: 65537 becomes 1.
            value = (value * 10 + static_cast<uint32_t>(text[pos] - '0')) & 0xFFFF;
            ++pos;
        }
        part = static_cast<uint16_t>(value);
        // Parts are filled by position, whatever the separator: "5020/1042" gives Zone 5020 and
        // Net 1042, the rest 0.
        ++pos; // the one character that ended the run
    }
    return FidoAddress{parts[0], parts[1], parts[2], parts[3]};
}

namespace {

void AppendNumber(std::string& s, unsigned value) {
    // Five digits hold 65535, the largest part.
    char digits[5];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) s += digits[--n];
}

} // namespace

// Built in place: the toss writes three of them a message.
std::string FormatAddress(const FidoAddress& a) {
    std::string s;
    // Four parts of five digits and three separators.
    s.reserve(23);
    AppendNumber(s, a.Zone);
    s += ':';
    AppendNumber(s, a.Net);
    s += '/';
    AppendNumber(s, a.Node);
    s += '.';
    AppendNumber(s, a.Point);
    return s;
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
    // Net 5020, node 1042 gives "139c0412".
    return Hex4(a.Net) + Hex4(a.Node);
}

std::string PointName(const FidoAddress& a) {
    return "0000" + Hex4(a.Point);
}

char PacketLetter(char flowLetter) {
    char up =
        (flowLetter >= 'a' && flowLetter <= 'z') ? static_cast<char>(flowLetter - 32) : flowLetter;
    return (up == 'F' || up == 'R') ? 'O' : up;
}
