#include "netmail/outbound.h"

#include "core/mailerconfig.h"

namespace {

constexpr uint16_t kMaxZoneDirZone = 0xFFF; // three hex digits in a directory extension

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

} // namespace

std::string ZoneExtension(uint16_t zone) {
    uint16_t mainZone = gMailerConfig.MainAka.Zone;
    if (zone > kMaxZoneDirZone) zone = mainZone;
    if (zone == 0 || zone == mainZone) return "";
    std::string hex = Hex4(zone);
    while (hex.size() > 3 && hex[0] == '0') hex.erase(0, 1);
    return "." + hex;
}

std::string ZoneOutboundDir(const FidoAddress& address) {
    return gMailerConfig.OutboundDir + ZoneExtension(address.Zone);
}

std::string PointOutboundDir(const FidoAddress& address) {
    return ZoneOutboundDir(address) + "\\" + NetNodeName(address) + ".PNT";
}

std::string OutboundBaseName(const FidoAddress& address) {
    if (address.Point != 0) return PointOutboundDir(address) + "\\" + PointName(address);
    return ZoneOutboundDir(address) + "\\" + NetNodeName(address);
}

std::string FlowExtension(char flavour) {
    return std::string(".") + Upper(flavour) + "LO";
}

std::string PacketExtension(char flavour) {
    return std::string(".") + PacketLetter(flavour) + "UT";
}

std::string FlowFileName(const FidoAddress& address, char flavour) {
    return OutboundBaseName(address) + FlowExtension(flavour);
}

std::string PacketFileName(const FidoAddress& address, char flavour) {
    return OutboundBaseName(address) + PacketExtension(flavour);
}

std::string RequestFileName(const FidoAddress& address) {
    return OutboundBaseName(address) + ".REQ";
}

std::string BusyFlagName(const FidoAddress& address) {
    return OutboundBaseName(address) + ".BSY";
}
