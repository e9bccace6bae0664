/*
 * Writes one node's status text into its fixed-size slot of a file shared by the nodes, and ends
 * with a runtime error when a file operation fails.
 */
#include "core/mailerstatus.h"

#include "core/runcontext.h"
#include "core/utilconfig.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "support/fields.h"
#include "support/pathtext.h"

#include <cstdint>

namespace {

constexpr size_t kIntRecordSize = 40;
constexpr const char* kMailerStatusFile = "KORVEX.INT";

} // namespace

void PutIntText(const std::string& text) {
    // Record i belongs to node i + 1; node 0 has none.
    if (gRunContext.NodeNumber == 0) return;
    // Zeroed and written in full, so a short text leaves no remains of a longer one.
    uint8_t record[kIntRecordSize] = {};
    WritePascalString(record, kIntRecordSize - 1, text);
    plat::File f;
    plat::CheckIo(plat::Open(f, JoinDosName(gUtilConfig.MailerDir, kMailerStatusFile),
                             plat::Access::Write, plat::Share::DenyNone,
                             plat::OpenMode::OpenOrCreate));
    // Node 3 writes at 2 * 40 = 80; the other records stay untouched.
    plat::CheckIo(plat::Seek(f, static_cast<int64_t>(gRunContext.NodeNumber - 1) *
                                    static_cast<int64_t>(kIntRecordSize)));
    plat::CheckIo(plat::Write(f, record, sizeof record));
    plat::CheckIo(plat::Close(f));
}
