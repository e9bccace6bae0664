// KVXUTIL.CMP as any program or a damaged disk may have left it: short, long, or
// with lengths beyond their fields.
#include "fuzzkit.h"

#include "core/utilconfig.h"

namespace {

// As the utility reads it at start-up: the defaults, then the file over them.
void Load() {
    SetDefaultConfig();
    bool opened = false;
    FUZZ_CHECK(ReadUtilConfigFile(fuzzkit::InScratch(kUtilConfigName), opened) == 0 && opened);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzkit::WriteFile(kUtilConfigName, std::string(reinterpret_cast<const char*>(data), size));
    Load();

    const UtilConfig& cfg = gUtilConfig;
    for (const std::string* text :
         {&cfg.MailerDir, &cfg.WohAnsFile, &cfg.WohAscFile, &cfg.LastCallAnsFile,
          &cfg.LastCallAscFile, &cfg.OutAnsFile, &cfg.OutAscFile, &cfg.MultiLcAnsFile,
          &cfg.MultiLcAscFile, &cfg.MailerCfgFile})
        FUZZ_CHECK(text->size() <= kUtilTextMax);
    FUZZ_CHECK(cfg.RcvdMailDir.size() <= kMailDirMax && cfg.SentMailDir.size() <= kMailDirMax);

    // Saved by the setup program and read again, the record stays as it was read, and
    // a second save writes the same bytes.
    UtilConfig read = cfg;
    FUZZ_CHECK(SaveUtilConfig(fuzzkit::InScratch(kUtilConfigName)) == 0);
    std::string saved = fuzzkit::ReadFile(kUtilConfigName);
    FUZZ_CHECK(saved.size() == kUtilConfigSize);
    Load();
    FUZZ_CHECK(cfg.MailerDir == read.MailerDir && cfg.RcvdMailDir == read.RcvdMailDir &&
               cfg.SentMailDir == read.SentMailDir && cfg.MailerCfgFile == read.MailerCfgFile &&
               cfg.Options == read.Options && cfg.CheckNodes == read.CheckNodes &&
               cfg.MaxEntries == read.MaxEntries && cfg.UseHandles == read.UseHandles);
    FUZZ_CHECK(EncodeUtilConfig(cfg) == EncodeUtilConfig(read));
    return 0;
}
