#include "bbs/rasettings.h"

#include "core/mailerconfig.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "support/fields.h"
#include "support/pathtext.h"
#include "support/text.h"

#include <array>

namespace {

RaSettings gRecord;

constexpr size_t kMsgBasePathOffset = 995;
constexpr size_t kBbsNameOffset = 1258;
constexpr size_t kFileBasePathOffset = 3089;

std::string DirectoryField(const uint8_t* field) {
    std::string dir = ReadPascalString(field, kRaPathMax);
    // An empty field must stay empty: a lone separator would point to the root instead of the
    // current directory.
    return dir.empty() ? dir : WithTrailingSeparator(dir);
}

} // namespace

const RaSettings& gRaSettings = gRecord;

void ResetRaSettings() {
    gRecord = RaSettings{};
}

void LoadRaSettings() {
    if (gRecord.loaded) return;
    gRecord.loaded = true;
    if (gRecord.systemDir.empty()) {
        std::string dir = Cut(plat::GetEnv("RA"), kRaPathMax);
        gRecord.systemDir = dir.empty() ? dir : WithTrailingSeparator(dir);
    }
    plat::File f;
    if (plat::Open(f, gRecord.systemDir + "CONFIG.RA", plat::Access::Read, plat::Share::DenyNone) !=
        plat::kOk)
        return;
    std::array<uint8_t, kConfigRaSize> record{};
    int rc = plat::ReadExact(f, record.data(), record.size());
    (void)plat::Close(f); // read only: nothing of ours to lose
    // A damaged (short) CONFIG.RA is treated as a missing one: the BBS files are
    // then looked for in the current directory, and every other command still runs.
    if (rc != plat::kOk) return;
    gRecord.msgBasePath = DirectoryField(record.data() + kMsgBasePathOffset);
    gRecord.fileBasePath = DirectoryField(record.data() + kFileBasePathOffset);
    gRecord.bbsName = ReadPascalString(record.data() + kBbsNameOffset, kBbsNameMax);
}
