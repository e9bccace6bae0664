/*
 * Keeps the utility's settings in one record and converts it to and from a binary file of fixed
 * layout. Three tables tie each field to its offset, and EncodeUtilConfig and DecodeUtilConfig
 * both walk them, so reading and writing use the same layout. SetDefaultConfig should run before
 * ReadUtilConfigFile, because a short file leaves the fields it does not reach as they were. The
 * record also carries the raw image, which brings bytes that belong to no field through a load and
 * save.
 */
#include "core/utilconfig.h"

#include "platform/files.h"
#include "platform/runtime.h"
#include "support/fields.h"
#include "support/text.h"

#include <cstring>

namespace {

UtilConfig gRecord;

// The length byte stands at offset; capacity counts the characters after it.
struct TextField {
    std::string UtilConfig::*field;
    size_t offset;
    size_t capacity;
};

// The offsets are the file format: moving one makes existing files unreadable. Stretches without
// an entry in any table survive only through Image.
constexpr TextField kTextFields[] = {
    {&UtilConfig::MailerDir, 0, kUtilTextMax},
    {&UtilConfig::WohAnsFile, 256, kUtilTextMax},
    {&UtilConfig::WohAscFile, 512, kUtilTextMax},
    {&UtilConfig::LastCallAnsFile, 1280, kUtilTextMax},
    {&UtilConfig::LastCallAscFile, 1536, kUtilTextMax},
    {&UtilConfig::OutAnsFile, 1800, kUtilTextMax},
    {&UtilConfig::OutAscFile, 2056, kUtilTextMax},
    {&UtilConfig::RcvdMailDir, 2313, kMailDirMax},
    {&UtilConfig::SentMailDir, 2382, kMailDirMax},
    {&UtilConfig::MultiLcAnsFile, 2451, kUtilTextMax},
    {&UtilConfig::MultiLcAscFile, 2707, kUtilTextMax},
    {&UtilConfig::MailerCfgFile, 2965, kUtilTextMax},
};

struct FlagField {
    bool UtilConfig::*field;
    size_t offset;
};

constexpr FlagField kFlagFields[] = {
    {&UtilConfig::UseHandles, 1794},
    {&UtilConfig::HiddenUsers, 1799},
    {&UtilConfig::ListDumbterm, 2312},
    {&UtilConfig::LocalCalls, 2450},
};

struct WordField {
    uint16_t UtilConfig::*field;
    size_t offset;
};

constexpr WordField kWordFields[] = {
    {&UtilConfig::MaxEntries, 1792},
    {&UtilConfig::Options, 1795},
    {&UtilConfig::CheckNodes, 2963},
};

} // namespace

const UtilConfig& gUtilConfig = gRecord;

UtilConfig& MutableUtilConfig() {
    return gRecord;
}

std::array<uint8_t, kUtilConfigSize> EncodeUtilConfig(const UtilConfig& cfg) {
    // Starting from the stored image rather than zeros keeps the bytes no table covers.
    std::array<uint8_t, kUtilConfigSize> image = cfg.Image;
    for (const TextField& t : kTextFields)
        WritePascalString(image.data() + t.offset, t.capacity, cfg.*t.field);
    // Any non-zero byte reads as true, but is written back as 1.
    for (const FlagField& f : kFlagFields) image[f.offset] = cfg.*f.field ? 1 : 0;
    for (const WordField& w : kWordFields) PutU16(image.data() + w.offset, cfg.*w.field);
    return image;
}

void DecodeUtilConfig(UtilConfig& cfg, const uint8_t* bytes, size_t count) {
    // A short file covers only the first bytes; the rest of the record (also the
    // rest of a field it ends in) keeps what the record held.
    std::array<uint8_t, kUtilConfigSize> image = EncodeUtilConfig(cfg);
    // Bytes beyond the record are ignored. With a file of 2450 bytes, LocalCalls at offset 2450
    // and the fields after it keep their values.
    std::memcpy(image.data(), bytes, count < kUtilConfigSize ? count : kUtilConfigSize);
    for (const TextField& t : kTextFields)
        cfg.*t.field = ReadPascalString(image.data() + t.offset, t.capacity);
    for (const FlagField& f : kFlagFields) cfg.*f.field = image[f.offset] != 0;
    for (const WordField& w : kWordFields) cfg.*w.field = GetU16(image.data() + w.offset);
    cfg.Image = image;
}

void SetDefaultConfig() {
    gRecord = UtilConfig{};
    std::string mailerDir = plat::GetEnv("KVX");
    if (!mailerDir.empty() && mailerDir.back() == '\\') mailerDir.pop_back();
    gRecord.MailerDir = Cut(mailerDir, kUtilTextMax);
    gRecord.LastCallAnsFile = "LASTC$T.ANS";
    gRecord.LastCallAscFile = "LASTC$T.ASC";
    gRecord.MultiLcAnsFile = "MNLCALL.ANS";
    gRecord.MultiLcAscFile = "MNLCALL.ASC";
    gRecord.CheckNodes = 10;
    // Comes last, so that the image agrees with the defaults set above.
    gRecord.Image = EncodeUtilConfig(gRecord);
}

// opened tells a file that could not be opened from one that failed while being read; both return
// the I/O code.
int ReadUtilConfigFile(const std::string& path, bool& opened) {
    plat::File f;
    int rc = plat::Open(f, path, plat::Access::Read, plat::Share::DenyNone);
    opened = rc == plat::kOk;
    if (!opened) return rc;
    std::array<uint8_t, kUtilConfigSize> bytes{};
    size_t total = 0;
    // A read may deliver less than asked for; zero bytes mean the end of the file.
    while (total < kUtilConfigSize) {
        size_t got = 0;
        rc = plat::Read(f, bytes.data() + total, kUtilConfigSize - total, got);
        if (rc != plat::kOk || got == 0) break;
        total += got;
    }
    (void)plat::Close(f); // read only: nothing of ours to lose
    // Bytes read before an error are discarded, so the record is either decoded from a complete
    // read or left alone.
    if (rc != plat::kOk) return rc;
    DecodeUtilConfig(gRecord, bytes.data(), total);
    return plat::kOk;
}

// With several bits in the mask, one that is set is enough.
bool HasOption(uint16_t bit) {
    return (gRecord.Options & bit) != 0;
}

void ToggleOption(uint16_t bit) {
    // Changes the record in memory only; SaveUtilConfig makes it last.
    gRecord.Options ^= bit;
}

int SaveUtilConfig(const std::string& path) {
    std::array<uint8_t, kUtilConfigSize> image = EncodeUtilConfig(gRecord);
    // Written beside the old file and put in its place in one step: a utility starting
    // meanwhile reads the old record or the new one, never a cut one, and a full disk
    // leaves the old record as it was.
    std::string temp = path + ".$$$";
    plat::File f;
    int rc =
        plat::Open(f, temp, plat::Access::Write, plat::Share::DenyNone, plat::OpenMode::Create);
    if (rc != plat::kOk) return rc;
    rc = plat::Write(f, image.data(), image.size());
    int closeRc = plat::Close(f);
    // The first error is the one reported. A failed close counts too, and the old file is replaced
    // only after both steps succeeded.
    if (rc == plat::kOk) rc = closeRc;
    if (rc == plat::kOk) rc = plat::ReplaceFile(temp, path);
    if (rc != plat::kOk) {
        (void)plat::DeleteFile(temp); // best effort: the failure is what is reported
        return rc;
    }
    // Updated only once the new file is in place, so after a failure the image still holds what it
    // held before.
    gRecord.Image = image;
    return rc;
}
