#include "bbs/tempfile.h"

#include "platform/runtime.h"

int TempFile::Create(const std::string& at) {
    int rc =
        plat::Open(file, at, plat::Access::Write, plat::Share::DenyNone, plat::OpenMode::Create);
    if (rc != plat::kOk) return rc;
    path = at;
    runSlot = plat::KeepUntilRunEnds(file.hostPath);
    return rc;
}

TempFile::~TempFile() {
    (void)plat::Close(file); // a file not put in place is thrown away below
    if (!path.empty() && !placed) {
        // it took the mode of a read-only configuration, which then could not be replaced
        if (plat::DeleteFile(path) == plat::kAccessDenied && plat::SetAttributes(path, 0) == 0)
            (void)plat::DeleteFile(path); // best effort: its failure is reported already
    }
    plat::ForgetRunFile(runSlot);
}

std::string BesideName(const std::string& path) {
    std::string temp = path;
    // Only the last character changes, which keeps the directory: mailer.cfg becomes mailer.cf!.
    if (!temp.empty()) temp.back() = temp.back() == '!' ? '~' : '!';
    return temp;
}
