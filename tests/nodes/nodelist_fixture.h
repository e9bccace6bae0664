// A Version 7 nodelist written byte by byte from the format's layout, independent
// of the code under test: the data file's records and an index B-tree of 512-byte
// blocks with a chosen number of entries per block (so any depth), keys of 6 or 8
// bytes, leaves in key order or not, and the blocks numbered children first, so
// the root is the last block.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace nodelistfix {

constexpr size_t kBlock = 512;

inline void PutWord(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}

inline void PutLong(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

struct NlSystem {
    uint16_t zone = 2, net = 240, node = 1, point = 0;
    std::string system = "SOME BBS";
    std::string sysop = "JOHN DOE";
    std::string location = "BERN";
    std::string phone = "41-31-1234567";
    std::string password;
    uint16_t hubOrPoint = 0, cost = 10, fee = 0, flags = 0x0002;
    uint8_t modem = 0, baud = 32;
    size_t keyLength = 8; // 6: the key leaves out the point (which must then be 0)
};

inline const std::string kAlphabet = " EANROSTILCHBDMUGPKYWFVJXZQ-'0123456789";

// Three characters to a word, the text filled with blanks to a multiple of three.
inline std::string Pack(std::string text) {
    while (text.size() % 3) text += ' ';
    std::string out;
    for (size_t i = 0; i < text.size(); i += 3) {
        uint16_t w = 0;
        for (size_t k = 0; k < 3; ++k) {
            size_t c = kAlphabet.find(text[i + k]);
            w = static_cast<uint16_t>(w * 40 + (c == std::string::npos ? 0 : c));
        }
        out += std::string{static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)};
    }
    return out;
}

inline std::string Record(const NlSystem& s) {
    std::string packed = Pack(s.system + s.sysop + s.location);
    std::string r(22, '\0');
    PutWord(r, 0, s.zone);
    PutWord(r, 2, s.net);
    PutWord(r, 4, s.node);
    PutWord(r, 6, s.hubOrPoint);
    PutWord(r, 8, s.cost);
    PutWord(r, 10, s.fee);
    PutWord(r, 12, s.flags);
    r[14] = static_cast<char>(s.modem);
    r[15] = static_cast<char>(s.phone.size());
    r[16] = static_cast<char>(s.password.size());
    r[17] = static_cast<char>(s.system.size());
    r[18] = static_cast<char>(s.sysop.size());
    r[19] = static_cast<char>(s.location.size());
    r[20] = static_cast<char>(packed.size());
    r[21] = static_cast<char>(s.baud);
    return r + s.phone + s.password + packed;
}

struct Layout {
    size_t leafEntries = 31;  // at most 31 with 8-byte keys
    size_t innerEntries = 24; // at most 24
    // Leaf entries from the greatest key down: the format does not sort a leaf.
    bool leavesReversed = false;
};

struct Nodelist {
    std::string dat, ndx;
    unsigned depth = 0;  // levels from the root to the leaves
    uint32_t root = 0;   // block number of the root
    uint32_t blocks = 0; // blocks after the control block
};

namespace detail {

struct Item {
    NlSystem s;
    uint32_t offset = 0;
};

inline auto KeyOf(const NlSystem& s) {
    return std::make_tuple(s.zone, s.net, s.node, s.keyLength == 6 ? uint16_t{0} : s.point);
}

inline std::string KeyBytes(const NlSystem& s) {
    std::string k(s.keyLength, '\0');
    PutWord(k, 0, s.zone);
    PutWord(k, 2, s.net);
    PutWord(k, 4, s.node);
    if (s.keyLength == 8) PutWord(k, 6, s.point);
    return k;
}

struct Builder {
    const std::vector<Item>& items;
    Layout layout;
    std::vector<std::string> blocks; // blocks[n - 1] is block n

    // Largest number of items a subtree of this height holds.
    size_t Capacity(unsigned height) const {
        size_t cap = layout.leafEntries;
        for (unsigned h = 0; h < height; ++h)
            cap = (layout.innerEntries + 1) * cap + layout.innerEntries;
        return cap;
    }

    // Entries at the start, keys packed at the end of the block.
    uint32_t Emit(bool leaf, uint32_t firstChild, const std::vector<size_t>& entries,
                  const std::vector<uint32_t>& children) {
        std::string b(kBlock, '\0');
        PutLong(b, 0, leaf ? 0xFFFFFFFF : firstChild);
        PutWord(b, 12, static_cast<uint16_t>(entries.size()));
        size_t keyEnd = kBlock;
        size_t at = 16;
        for (size_t i = 0; i < entries.size(); ++i) {
            const Item& it = items[entries[i]];
            std::string key = KeyBytes(it.s);
            keyEnd -= key.size();
            b.replace(keyEnd, key.size(), key);
            PutWord(b, at, static_cast<uint16_t>(keyEnd));
            PutWord(b, at + 2, static_cast<uint16_t>(key.size()));
            PutLong(b, at + 4, it.offset);
            if (!leaf) PutLong(b, at + 8, children[i]);
            at += leaf ? 8 : 12;
        }
        blocks.push_back(b);
        return static_cast<uint32_t>(blocks.size());
    }

    uint32_t Build(size_t lo, size_t hi, unsigned& depth) {
        size_t n = hi - lo;
        if (n <= layout.leafEntries) {
            depth = 1;
            std::vector<size_t> entries;
            for (size_t i = lo; i < hi; ++i) entries.push_back(i);
            if (layout.leavesReversed) std::reverse(entries.begin(), entries.end());
            return Emit(true, 0, entries, {});
        }
        unsigned height = 1;
        while (Capacity(height) < n) ++height;
        size_t sub = Capacity(height - 1);
        size_t groups = 2;
        while (groups * sub + groups - 1 < n) ++groups;
        size_t inGroups = n - (groups - 1);
        std::vector<size_t> separators;
        std::vector<uint32_t> children;
        uint32_t firstChild = 0;
        size_t pos = lo;
        for (size_t g = 0; g < groups; ++g) {
            size_t size = inGroups / groups + (g < inGroups % groups ? 1 : 0);
            unsigned d = 0;
            uint32_t child = Build(pos, pos + size, d);
            depth = d + 1;
            pos += size;
            if (g == 0) {
                firstChild = child;
            } else {
                children.push_back(child);
            }
            if (g + 1 < groups) separators.push_back(pos++);
        }
        return Emit(false, firstChild, separators, children);
    }
};

} // namespace detail

// The systems sorted by their keys into the data file and the index.
inline Nodelist Build(std::vector<NlSystem> systems, const Layout& layout = {}) {
    std::sort(systems.begin(), systems.end(), [](const NlSystem& a, const NlSystem& b) {
        return detail::KeyOf(a) < detail::KeyOf(b);
    });
    Nodelist nl;
    std::vector<detail::Item> items;
    nl.dat = "V7 DATA"; // no record starts at 0
    for (const NlSystem& s : systems) {
        items.push_back({s, static_cast<uint32_t>(nl.dat.size())});
        nl.dat += Record(s);
    }
    detail::Builder b{items, layout, {}};
    nl.root = b.Build(0, items.size(), nl.depth);
    nl.blocks = static_cast<uint32_t>(b.blocks.size());
    std::string control(kBlock, '\0');
    PutWord(control, 0, static_cast<uint16_t>(kBlock));
    PutLong(control, 2, nl.root);
    nl.ndx = control;
    for (const std::string& block : b.blocks) nl.ndx += block;
    return nl;
}

// Offset of block n in the index.
inline size_t BlockAt(uint32_t n) {
    return static_cast<size_t>(n) * kBlock;
}

} // namespace nodelistfix
