/*
 * Keeps the node passwords in one list that two readers fill: AddConfigNodeData from single
 * configuration values and LoadNodeDataFile from a whole file. Both go through AddPassword, which
 * brings passwords to one form. Entries are appended without a check for duplicates, and
 * PasswordForAddress searches from the front, so whichever source is read first wins.
 * ResetNodePasswords must run before a fresh load, or the old entries stay ahead of the new ones.
 */
#include "nodes/passwords.h"

#include "support/text.h"
#include "support/textfile.h"

namespace {

std::vector<NodePassword> gPasswords;
std::string gDataFile;

void AddPassword(const std::string& addressText, const std::string& password) {
    // The password is cut first and then put in upper case: "secretword" is stored as "SECRETWO".
    gPasswords.push_back({ParseAddress(addressText), UpperCase(Cut(password, kNodePasswordMax))});
}

} // namespace

// Other code reads the table through these const references, so changes to it go through the
// functions here.
const std::vector<NodePassword>& gNodePasswords = gPasswords;
const std::string& gNodeDataFile = gDataFile;

void ResetNodePasswords() {
    gPasswords.clear();
    gDataFile.clear();
}

void AddConfigNodeData(const std::string& value) {
    size_t blank = value.find(' ');
    if (blank == std::string::npos) return;
    std::string addressText = value.substr(0, blank);
    std::string rest = TrimLeft(value.substr(blank + 1));
    // The password counts only when a further field follows it.
    blank = rest.find(' ');
    if (blank == std::string::npos) return;
    std::string password = Cut(rest.substr(0, blank), kNodePasswordMax);
    // A "-" in the password field stands for no password, so no entry is made.
    if (addressText.empty() || password.empty() || password == "-") return;
    AddPassword(addressText, password);
}

void LoadNodeDataFile(const std::string& path) {
    // Remembered before the file is opened, so the name is kept even when the file can't be read.
    gDataFile = path;
    TextFile f;
    if (OpenFileRead(f, path) != 0) return;
    std::string addresses; // of the last NODEDATA line, used up by its first PASSWORD line
    do {
        std::string line = ReadTextLine(f);
        // A tab separates like a blank: "PASSWORD<tab>secret" must not put the tab into
        // the packet password.
        for (char& c : line)
            if (c == '\t') c = ' ';
        line = TrimLeft(line);
        std::string upper = UpperCase(line);
        // Both keywords are 8 characters long, so the value of a line that starts with one begins
        // at offset 8.
        std::string rest = line.size() > 8 ? line.substr(8) : std::string();
        if (upper.find("NODEDATA") != std::string::npos) {
            addresses = TrimLeft(rest);
        } else if (upper.find("PASSWORD") != std::string::npos) {
            std::string password = Trim(rest);
            // One password serves each address on the NODEDATA line: "2:280/1 2:280/2" gives two
            // entries. The loop leaves the list empty, so a second PASSWORD line for the same
            // system adds nothing.
            while (!addresses.empty()) {
                size_t blank = addresses.find(' ');
                AddPassword(addresses.substr(0, blank), password);
                addresses = blank == std::string::npos ? std::string()
                                                       : TrimLeft(addresses.substr(blank + 1));
            }
        }
    } while (!TextEof(f));
    CloseTextFile(f);
}

std::string PasswordForAddress(const FidoAddress& address) {
    for (const NodePassword& entry : gPasswords)
        if (SameAddress(entry.Address, address)) return entry.Password;
    return "";
}
