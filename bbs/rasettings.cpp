#include "bbs/rasettings.h"

#include "core/mailerconfig.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "support/fields.h"
#include "support/pathtext.h"
#include "support/text.h"

#include <array>

RaSettings gRaSettings;

namespace {

constexpr size_t kMsgBasePathOffset = 995;
constexpr size_t kBbsNameOffset = 1258;
constexpr size_t kFileBasePathOffset = 3089;

std::string DirectoryField(const uint8_t* field) {
    std::string dir = ReadPascalString(field, kRaPathMax);
    return dir.empty() ? dir : WithTrailingSeparator(dir);
}

} // namespace

void LoadRaSettings() {
    if (gRaSettings.Loaded) return;
    gRaSettings.Loaded = true;
    if (gRaSettings.SystemDir.empty()) {
        std::string dir = Cut(plat::GetEnv("RA"), kRaPathMax);
        gRaSettings.SystemDir = dir.empty() ? dir : WithTrailingSeparator(dir);
    }
    plat::File f;
    if (plat::Open(f, gRaSettings.SystemDir + "CONFIG.RA", plat::Access::Read,
                   plat::Share::DenyNone) != plat::kOk)
        return;
    std::array<uint8_t, kConfigRaSize> record{};
    int rc = plat::ReadExact(f, record.data(), record.size());
    plat::Close(f);
    // A damaged (short) CONFIG.RA is treated as a missing one: the BBS files are
    // then looked for in the current directory, and every other command still runs.
    if (rc != plat::kOk) return;
    gRaSettings.MsgBasePath = DirectoryField(record.data() + kMsgBasePathOffset);
    gRaSettings.FileBasePath = DirectoryField(record.data() + kFileBasePathOffset);
    gRaSettings.BbsName = ReadPascalString(record.data() + kBbsNameOffset, kBbsNameMax);
}
