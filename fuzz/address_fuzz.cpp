// Addresses as they come in kludges, configuration lines and the command line.
#include "fuzzkit.h"

#include "core/address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    FidoAddress a = ParseAddress(text);
    // What is written is read back as the same address, with and without point.
    FUZZ_CHECK(SameAddress(ParseAddress(FormatAddress(a)), a));
    FidoAddress noPoint = a;
    noPoint.Point = 0;
    FUZZ_CHECK(SameAddress(ParseAddress(FormatAddress3D(a)), noPoint));
    // The outbound names: eight hex digits, lower case.
    std::string name = NetNodeName(a) + PointName(a);
    FUZZ_CHECK(name.size() == 16);
    FUZZ_CHECK(name.find_first_not_of("0123456789abcdef") == std::string::npos);
    for (char flow : text.substr(0, 4)) {
        char letter = PacketLetter(flow);
        FUZZ_CHECK(letter != 'F' && letter != 'R' && letter != 'f' && letter != 'r');
    }
    return 0;
}
