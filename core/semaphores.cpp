/*
 * Signals other programs through files in the configured semaphore directory, where the file's
 * presence is the message and its content stays empty. The mailer configuration must be loaded
 * first, since the paths are built from it at each call.
 */
#include "core/semaphores.h"

#include "core/flags.h"
#include "core/log.h"
#include "core/mailerconfig.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "support/pathtext.h"

std::string SemaphorePath(const std::string& name) {
    return JoinDosName(gMailerConfig.SemaphoreDir, name);
}

bool SemaphoreExists(const std::string& name) {
    return RunFlagPresent(SemaphorePath(name));
}

void CreateSemaphore(const std::string& name) {
    plat::File f;
    plat::CheckIo(plat::Open(f, SemaphorePath(name), plat::Access::Write, plat::Share::DenyNone,
                             plat::OpenMode::Create));
    plat::CheckIo(plat::Close(f));
}

void DeleteSemaphore(const std::string& name) {
    // best effort: one left behind only asks for the work again
    (void)plat::DeleteFile(SemaphorePath(name));
}

void WaitWhileRouting() {
    // Tested once before the loop so that the log gets its line only when there is a wait, and
    // only once.
    if (!SemaphoreExists(kRouteSemaphore)) return;
    LogLine("KVX is routing mail, waiting...");
    while (SemaphoreExists(kRouteSemaphore)) plat::SleepMs(10);
}

void SignalRescan() {
    // an outbound read by /WOH itself needs no summary made
    bool summary = !gMailerConfig.BinkdMode;
    for (const char* name : {kScanSemaphore, kWohSemaphore}) {
        // Compares pointers, not text; this works because the list holds the constant itself.
        if (!summary && name == kWohSemaphore) continue;
        plat::File f;
        if (plat::Open(f, SemaphorePath(name), plat::Access::Write, plat::Share::DenyNone,
                       plat::OpenMode::Create) == plat::kOk)
            (void)plat::Close(f); // empty: nothing to lose
    }
}
