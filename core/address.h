// FidoNet addresses and the outbound's naming rules.
#pragma once

#include <cstdint>
#include <string>

struct FidoAddress {
    uint16_t Zone = 0;
    uint16_t Net = 0;
    uint16_t Node = 0;
    uint16_t Point = 0;
};

// Positional: up to four runs of digits, each ended by exactly one skipped character.
// A run above 65535 is reduced modulo 65536, as a 16-bit counter would keep it.
FidoAddress ParseAddress(const std::string& text);
std::string FormatAddress(const FidoAddress& a);   // zone:net/node.point, point always
std::string FormatAddress3D(const FidoAddress& a); // zone:net/node
bool SameAddress(const FidoAddress& a, const FidoAddress& b);
void ClearAddress(FidoAddress& a);
std::string Hex4(uint16_t value);
std::string NetNodeName(const FidoAddress& a);
std::string PointName(const FidoAddress& a);

// The packet extension letter for a flow letter: F and R become O.
char PacketLetter(char flowLetter);
