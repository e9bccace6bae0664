// Shared by the setup program's tests: a scratch program directory, the
// environment and current directory put back afterwards, keys in PC form and
// KVXUTIL.CMP as a record.
#pragma once

#include "core/utilconfig.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace setuptest {

// Keys as ReadKey gives them.
inline const std::string kEnter = "\r";
inline const std::string kEsc = "\x1b";
inline const std::string kBack = "\b";
inline std::string Ext(int scan) {
    return std::string(1, '\0') + static_cast<char>(scan);
}
inline const std::string kUp = Ext(0x48);
inline const std::string kDown = Ext(0x50);
inline const std::string kHome = Ext(0x47);
inline const std::string kEnd = Ext(0x4F);
inline const std::string kPageDown = Ext(0x51);
inline const std::string kInsert = Ext(0x52);
inline const std::string kDelete = Ext(0x53);
inline const std::string kF2 = Ext(0x3C);
inline const std::string kAltX = Ext(0x2D);
// F2, then Escape and no at the save prompt: what F2 wrote is what stays.
inline const std::string kSaveAndQuit = kF2 + kEsc + "n";

// An environment variable set (or removed) for the life of the object.
class EnvVar {
  public:
    EnvVar(const std::string& name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name.c_str())) old_ = old;
        Set(value);
    }
    ~EnvVar() { Set(old_); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;
    void Set(const std::optional<std::string>& value) {
        if (value)
            setenv(name_.c_str(), value->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// The program directory is a scratch directory (KVXUTIL_DIR); drive C: is
// mapped to its subdirectory drive_c, which holds MAIL\IN and BBS.
class SetupFixture : public ::testing::Test {
  protected:
    testkit::ScratchDir dir;
    std::string driveC = dir / "drive_c";
    EnvVar programDir{"KVXUTIL_DIR", dir.path};
    EnvVar mailer{"KVX", std::nullopt};
    EnvVar drive{"KVX_DRIVE_C", driveC};
    std::filesystem::path oldCwd = std::filesystem::current_path();

    SetupFixture() {
        testkit::MakeDirs(driveC + "/MAIL/IN");
        testkit::MakeDirs(driveC + "/BBS");
        std::filesystem::current_path(dir.path);
    }
    ~SetupFixture() override { std::filesystem::current_path(oldCwd); }

    std::string CfgPath() const { return dir / "KVXUTIL.CMP"; }

    // The default record with changes, written as the file.
    void WriteConfig(const UtilConfig& cfg) {
        auto image = EncodeUtilConfig(cfg);
        testkit::WriteFile(CfgPath(), std::string(image.begin(), image.end()));
    }
    static UtilConfig Defaults() {
        SetDefaultConfig();
        return gUtilConfig;
    }
    // The file as a record; the test fails when it is not exactly 3,221 bytes.
    UtilConfig ReadConfig() const {
        std::string bytes = testkit::ReadFile(CfgPath());
        EXPECT_EQ(bytes.size(), kUtilConfigSize);
        UtilConfig cfg;
        DecodeUtilConfig(cfg, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        return cfg;
    }
};

} // namespace setuptest
