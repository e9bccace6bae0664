// Key decoding, glyphs and the presenter: pure functions of their inputs, so that
// the console can run them on a real terminal and tests on captured bytes.
#include "platform/terminal.h"

#include <algorithm>
#include <array>

#include "platform/files.h"

namespace plat::term {

namespace {

// Turns terminal input bytes into PC key codes, and a screen of character cells into the escape
// sequences that show it. BuildKeyTable prepares the sequences KeyDecoder::Next looks up; the
// decoder keeps bytes read too far, and the end of input, between calls. Paint compares the cells
// with the Presenter's record of the terminal and returns just the difference, so its callers must
// write each result in full and in order. Invalidate discards that record, and Finish closes what
// the first Paint began.
constexpr char kEsc = '\x1b';

// The forms a key takes in the other cursor-key mode, and the VT220 forms of Home
// and End that many terminals send whatever their terminfo entry says.
std::vector<std::string> AlternateForms(const std::string& seq, int code) {
    std::vector<std::string> forms;
    if (seq.size() == 3 && seq[0] == kEsc && (seq[1] == 'O' || seq[1] == '[')) {
        // Swaps the two introducers, "\E[A" for "\EOA" and back. For Home and End the loop below
        // may add the same form again; BuildKeyTable skips the repeat.
        forms.push_back(std::string{kEsc, seq[1] == 'O' ? '[' : 'O', seq[2]});
    }
    if (code == kScanHome || code == kScanEnd) {
        bool home = code == kScanHome;
        for (const char* f : {home ? "\x1b[H" : "\x1b[F", home ? "\x1bOH" : "\x1bOF",
                              home ? "\x1b[1~" : "\x1b[4~"}) {
            if (f != seq) forms.emplace_back(f);
        }
    }
    return forms;
}

// The bytes that end a "\E[" sequence; digits and ';' lie below 0x40, so parameters do not end it.
bool IsCsiFinal(int c) {
    return c >= 0x40 && c <= 0x7E;
}

// "\E[1;5A" (a key with Shift, Ctrl or Alt) is the key itself: "\E[A"; "\E[3;5~" is "\E[3~".
std::string WithoutModifiers(const std::string& seq) {
    // An empty result means there is no simpler form to look up.
    if (seq.size() < 4 || seq[1] != '[') return {};
    size_t semi = seq.find(';');
    if (semi == std::string::npos) return {};
    std::string first = seq.substr(2, semi - 2);
    char final = seq.back();
    if (final == '~') return std::string{kEsc, '['} + first + "~";
    // With a letter at the end, a first parameter of 1 is mere filler for the modifier and goes
    // too. "\E[1;5P" becomes "\E[P", which the table knows as the alternate of "\EOP" if terminfo
    // gives that.
    if (first == "1" || first.empty()) return std::string{kEsc, '[', final};
    return {};
}

// Takes the column first, but the sequence wants the row first; both count from 1.
std::string MoveTo(int x, int y) {
    return "\x1b[" + std::to_string(y) + ";" + std::to_string(x) + "H";
}

} // namespace

int KeyTable::Find(const std::string& seq) const {
    for (const auto& [s, code] : seqs) {
        if (s == seq) return code;
    }
    return -1;
}

// Where two keys share a sequence, the earlier one in caps.keys keeps it, since a sequence already
// in the table is not added again.
KeyTable BuildKeyTable(const Caps& caps) {
    KeyTable table;
    for (const auto& [seq, code] : caps.keys) {
        if (table.Find(seq) < 0) table.seqs.emplace_back(seq, code);
    }
    // The alternates come last, so that terminfo's own meaning of a sequence wins.
    for (const auto& [seq, code] : caps.keys) {
        for (const std::string& alt : AlternateForms(seq, code)) {
            if (table.Find(alt) < 0) table.seqs.emplace_back(alt, code);
        }
    }
    return table;
}

// The scan code the PC keyboard gives for Alt and a letter or digit, else 0.
static int AltScanCode(int c) {
    static const char* const rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    // Scan codes run on along a keyboard row, so the first of each row is enough: 's' is the
    // second key of its row, 0x1E + 1 = 0x1F.
    static const int firstScan[] = {0x10, 0x1E, 0x2C};
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    for (int r = 0; r < 3; ++r)
        for (int i = 0; rows[r][i] != 0; ++i)
            if (rows[r][i] == c) return firstScan[r] + i;
    if (c >= '1' && c <= '9') return 0x78 + (c - '1');
    if (c == '0') return 0x81;
    return 0;
}

// Reads until it has one usable key and gives it as one code, or as 0 and a scan code for an
// extended key. Input without a meaning here is swallowed and the loop goes on. Once the input has
// ended, every further call gives Enter, after the bytes kept in pushback are used up.
std::vector<int> KeyDecoder::Next(const ByteSource& source) {
    auto next = [&](int timeoutMs) {
        if (!pushback.empty()) {
            int b = pushback.front();
            pushback.pop_front();
            return b;
        }
        return source(timeoutMs);
    };
    for (;;) {
        if (ended && pushback.empty()) return {kKeyEnter};
        int b = next(-1);
        if (b == kEnded) {
            ended = true;
            return {kKeyEnter};
        }
        if (b == kTimeout || b == 0) continue; // Ctrl-@ would look like an extended key
        if (b == kEsc) {
            // The Escape key and the start of a sequence send the same byte; what tells them apart
            // is whether another byte follows within escapeDelayMs.
            int c = next(escapeDelayMs);
            if (c == kEnded) ended = true;
            if (c < 0) return {kKeyEscape};
            if (c >= 0x20 && c <= 0x7F && c != '[' && c != 'O') {
                // Alt and a letter or digit: the PC keyboard's extended key (Alt-X leaves
                // the setup program); Alt with anything else has no use here
                int scan = AltScanCode(c);
                if (scan > 0) return {0, scan};
                continue;
            }
            if (c != '[' && c != 'O') {
                // A control byte or a UTF-8 byte came after Escape. Keeping it lets "\E\E[A" give
                // Escape first and then the whole arrow key.
                pushback.push_front(c); // Escape, then that key
                return {kKeyEscape};
            }
            std::string seq{kEsc, static_cast<char>(c)};
            bool complete = false;
            bool csi = c == '[';
            // The bound keeps endless parameters from holding the decoder here; what has been
            // gathered by then is dropped.
            for (int n = 0; n < 32; ++n) {
                int d = next(escapeDelayMs);
                if (d == kEnded) ended = true;
                if (d < 0) break;
                if (d < 0x20 || d > 0x7E) { // not part of a sequence: keep it for later
                    // An Escape that cuts a sequence short is seen here, and so can still start
                    // the next one.
                    pushback.push_front(d);
                    break;
                }
                seq += static_cast<char>(d);
                // The Linux console's function keys: "\E[[A" to "\E[[E".
                if (csi && seq.size() == 3 && d == '[') continue;
                // An "\EO" sequence is complete after one more byte, a "\E[" one at its final
                // byte: in "\E[3~" the 3 goes on and the '~' ends it.
                if (!csi || IsCsiFinal(d)) {
                    complete = true;
                    break;
                }
            }
            if (!complete) continue;
            int code = table != nullptr ? table->Find(seq) : -1;
            // The full sequence was tried first, so a modified key with an entry of its own in the
            // table keeps that meaning.
            if (code < 0 && table != nullptr) {
                std::string plain = WithoutModifiers(seq);
                if (!plain.empty()) code = table->Find(plain);
            }
            if (code < 0) continue; // a key this system has no use for
            // These two are ordinary characters even when they came as a sequence, so they go
            // without the leading 0.
            if (code == kKeyBackspace || code == kKeyEnter) return {code};
            return {0, code};
        }
        if (b == 0x7F) return {kKeyBackspace};
        if (b >= 0x80) {
            // A character in UTF-8: give its code page 437 byte, or nothing.
            int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
            // A stray continuation byte (0x80 to 0xBF) or one from 0xF8 up cannot start a
            // character.
            if (len == 0 || b >= 0xF8) continue;
            std::string u(1, static_cast<char>(b));
            while (static_cast<int>(u.size()) < len) {
                int d = next(escapeDelayMs);
                if (d == kEnded) ended = true;
                if (d < 0) break;
                if ((d & 0xC0) != 0x80) {
                    // The character broke off: its bytes are dropped, but the byte that
                    // interrupted it may be a key and is read again.
                    pushback.push_front(d);
                    break;
                }
                u += static_cast<char>(d);
            }
            if (static_cast<int>(u.size()) != len) continue;
            std::string c = Utf8ToCp437(u);
            // For example, C3 A9 (e with acute) becomes 0x82. A result below 0x80 or of another
            // length is no key.
            if (c.size() == 1 && static_cast<uint8_t>(c[0]) >= 0x80) {
                return {static_cast<uint8_t>(c[0])};
            }
            continue;
        }
        return {b};
    }
}

std::vector<int> DecodeKeys(const KeyTable& table, const std::string& bytes) {
    KeyDecoder decoder;
    decoder.table = &table;
    size_t pos = 0;
    // Running out inside a sequence counts as a timeout, so that a last lone Escape decodes as the
    // Escape key; running out while waiting for a new key is the end.
    ByteSource source = [&](int timeoutMs) {
        if (pos < bytes.size()) return static_cast<int>(static_cast<uint8_t>(bytes[pos++]));
        return timeoutMs < 0 ? static_cast<int>(kEnded) : static_cast<int>(kTimeout);
    };
    std::vector<int> keys;
    while (pos < bytes.size() || !decoder.pushback.empty()) {
        std::vector<int> k = decoder.Next(source);
        if (decoder.ended && pos >= bytes.size() && k == std::vector<int>{kKeyEnter} &&
            decoder.pushback.empty()) {
            break; // only the end of the bytes
        }
        keys.insert(keys.end(), k.begin(), k.end());
    }
    return keys;
}

const std::string& Glyph(uint8_t ch) {
    static const std::array<std::string, 256> table = [] {
        static const uint16_t kControls[32] = {
            0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
            0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
            0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
        std::array<std::string, 256> t;
        for (int c = 0; c < 256; ++c) {
            if (c < 0x20) {
                t[c] = Utf8Of(kControls[c]);
            } else if (c == 0x7F) {
                t[c] = Utf8Of(0x2302);
            } else if (c < 0x80) {
                t[c] = std::string(1, static_cast<char>(c));
            } else {
                t[c] = Cp437ToUtf8(std::string(1, static_cast<char>(c)));
            }
        }
        return t;
    }();
    return table[ch];
}

std::string PlainLine(const Cell* row, int columns) {
    int end = columns;
    while (end > 0 && (row[end - 1].ch == ' ' || row[end - 1].ch == 0)) --end;
    // a log of thousands of lines goes out this way: no copy a glyph
    std::string line;
    line.reserve(static_cast<size_t>(end));
    for (int x = 0; x < end; ++x) {
        uint8_t ch = row[x].ch;
        if (ch >= 0x20 && ch < 0x7F)
            line += static_cast<char>(ch);
        else
            line += Glyph(ch);
    }
    return line;
}

std::string AttrSequence(uint8_t attr, int colors) {
    // The PC has blue in bit 0 and red in bit 2, ANSI the other way round, hence 1 and 4, and 3
    // and 6, change places.
    static const int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7}; // PC colour -> ANSI colour
    int fg = attr & 0x0F;
    int bg = (attr >> 4) & 0x0F;
    // The leading 0 resets first, so that bold from the previous attribute does not linger.
    // Attribute 0x1E gives "\E[0;93;44m" with sixteen colours and "\E[0;1;33;44m" with eight.
    std::string s = "\x1b[0;";
    if (colors >= 16) {
        s += std::to_string((fg & 8 ? 90 : 30) + kAnsi[fg & 7]) + ";";
        s += std::to_string((bg & 8 ? 100 : 40) + kAnsi[bg & 7]);
    } else {
        // Eight colours: bright foregrounds as bold, backgrounds without intensity.
        if (fg & 8) s += "1;";
        s += std::to_string(30 + kAnsi[fg & 7]) + ";" + std::to_string(40 + kAnsi[bg & 7]);
    }
    return s + "m";
}

void Invalidate(Presenter& p, int termColumns, int termRows) {
    p.termColumns = std::max(1, termColumns);
    p.termRows = std::max(1, termRows);
    // -1 equals no cell value, so the next Paint writes every visible cell again. Likewise 0 is no
    // valid cursor position and -1 no attribute: both force a fresh sequence.
    std::fill(p.shown.begin(), p.shown.end(), -1);
    p.curX = p.curY = 0;
    p.curAttr = -1;
    p.cursorState = -1;
    p.cursorShape = -1;
    if (p.started && p.fullScreen) p.clearNext = true;
}

// Returns what brings the terminal from the recorded state to the view, and updates the record as
// if that were already written. An unchanged view without scrolls gives an empty text.
std::string Paint(Presenter& p, const ScreenView& s) {
    const Caps& caps = *p.caps;
    int visCols = std::min(s.columns, p.termColumns);
    int visRows = std::min(s.rows, p.termRows);
    std::string out;
    if (!p.started) {
        p.started = true;
        if (p.fullScreen) {
            out += caps.enterFullScreen;
            p.clearNext = true;
        } else {
            // What the shell showed goes up into the scrollback, not under our cells.
            out += std::string(p.termRows, '\n');
            p.clearNext = false;
        }
        p.shown.clear();
    }
    if (static_cast<int>(p.shown.size()) != visCols * visRows) {
        p.shown.assign(static_cast<size_t>(visCols) * visRows, -1);
        p.curX = p.curY = 0;
    }
    if (p.clearNext) {
        // Attributes are reset first, so that the erased screen gets the default background.
        // Pending scrolls are passed over, because the cells are repainted anyway.
        out += "\x1b[0m\x1b[H\x1b[2J";
        p.clearNext = false;
        p.curAttr = -1;
        p.curX = p.curY = 1;
    } else if (s.scrolls != nullptr) {
        // Full-width scrolls become scrolls of the terminal's region.
        for (const ScrollOp& op : *s.scrolls) {
            // The terminal's region is made of whole rows, so a scroll of part of the width is
            // left to the cell comparison below.
            if (op.x1 != 1 || op.x2 != s.columns || op.y1 > visRows) continue;
            int bottom = std::min(op.y2, visRows);
            int height = bottom - op.y1 + 1;
            int n = std::min(op.lines, height);
            if (n <= 0) continue;
            out += "\x1b[" + std::to_string(op.y1) + ";" + std::to_string(bottom) + "r";
            out += MoveTo(1, bottom);
            // Line feeds on the region's bottom row push its contents up. For rows 2 to 25
            // scrolled by 3 on 24 visible rows, the region is 2 to 24 and three line feeds go out.
            out += std::string(n, '\n');
            out += "\x1b[r";
            // Resetting the region also moves the terminal's cursor, so its place counts as
            // unknown.
            p.curX = p.curY = 0;
            for (int y = op.y1; y <= bottom; ++y) {
                for (int x = 1; x <= visCols; ++x) {
                    size_t to = static_cast<size_t>(y - 1) * visCols + (x - 1);
                    // The record moves as the terminal did: scrolled by 3, row 2 takes row 5.
                    // Going downwards reads each row before it is overwritten. The rows that came
                    // in at the bottom are unknown and get painted.
                    p.shown[to] =
                        y + n <= bottom ? p.shown[to + static_cast<size_t>(n) * visCols] : -1;
                }
            }
        }
    }

    // Gathered apart from out, so that the cursor is switched off ahead of the cells, and just
    // when there are some.
    std::string cells;
    for (int y = 1; y <= visRows; ++y) {
        const Cell* row = s.cells + static_cast<size_t>(y - 1) * s.columns;
        for (int x = 1; x <= visCols; ++x) {
            const Cell& c = row[x - 1];
            int v = c.attr << 8 | c.ch;
            int& shown = p.shown[static_cast<size_t>(y - 1) * visCols + (x - 1)];
            if (shown == v) continue;
            // Neighbouring cells need no move, since writing one leaves the cursor on the next.
            if (p.curX != x || p.curY != y) cells += MoveTo(x, y);
            if (p.curAttr != c.attr) {
                cells += AttrSequence(c.attr, caps.colors);
                p.curAttr = c.attr;
            }
            cells += Glyph(c.ch);
            shown = v;
            p.curX = x + 1;
            p.curY = y;
            if (p.curX > p.termColumns) p.curX = p.curY = 0; // the terminal waits to wrap
        }
    }
    if (!cells.empty() && p.cursorState != 0) {
        out += caps.cursorOff; // no cursor flying over the screen while it changes
        p.cursorState = 0;
    }
    out += cells;

    // A cursor in the part of the screen that the terminal is too small to show is hidden.
    bool inside = s.cursorX >= 1 && s.cursorX <= visCols && s.cursorY >= 1 && s.cursorY <= visRows;
    if (s.cursorVisible && inside) {
        int shape = s.cursorBlock ? 1 : 0;
        // Shape and position go out before the cursor is switched on, so that it does not appear
        // at the old place.
        if (p.cursorShape != shape) {
            out += shape ? caps.cursorBlock : caps.cursorUnderline;
            p.cursorShape = shape;
        }
        if (p.curX != s.cursorX || p.curY != s.cursorY) {
            out += MoveTo(s.cursorX, s.cursorY);
            p.curX = s.cursorX;
            p.curY = s.cursorY;
        }
        if (p.cursorState != 1) {
            out += caps.cursorOn;
            p.cursorState = 1;
        }
    } else if (p.cursorState != 0) {
        out += caps.cursorOff;
        p.cursorState = 0;
    }
    return out;
}

// Gives nothing unless Paint has run since the last Finish, so a second call is harmless.
std::string Finish(Presenter& p, const ScreenView& s) {
    if (!p.started) return {};
    const Caps& caps = *p.caps;
    std::string out = "\x1b[0m";
    if (p.cursorShape >= 0) out += caps.cursorDefault;
    if (p.fullScreen) {
        out += caps.leaveFullScreen;
    } else {
        // The shell's prompt comes on a line of its own below what we wrote.
        int visRows = std::min(s.rows, p.termRows);
        // Needs a view of at least one row, since clamp wants its upper bound no lower than 1.
        int y = std::clamp(s.cursorY, 1, visRows);
        bool written = false;
        const Cell* row = s.cells + static_cast<size_t>(y - 1) * s.columns;
        for (int x = 0; x < s.columns; ++x) written = written || (row[x].ch != ' ' && row[x].ch);
        out += MoveTo(1, y);
        // A blank cursor row is left to the prompt itself; a written one must not be overwritten.
        if (written || s.cursorY > visRows) out += "\r\n";
    }
    out += caps.cursorOn;
    // A later Paint starts afresh, with the full-screen sequence or the line feeds again.
    p.started = false;
    p.cursorState = -1;
    return out;
}

} // namespace plat::term
