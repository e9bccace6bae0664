// A folder's names read at once and its entries looked at in the caller's order:
// on the caller's thread in a small folder, by the helper thread in a large one.
#include "platform/files.h"
#include "testkit/testkit.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

struct Expect {
    bool found;
    uint8_t attr;
};

// A folder of filler files 0000.msg ... and, among them, one entry of each kind a
// search tells apart; each looked at twice, so that an order that comes back to a
// name is served too.
void LooksInOrder(size_t fillers) {
    testkit::ScratchDir dir;
    std::map<std::string, Expect> kinds;
    for (size_t i = 0; i < fillers; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%04zu.msg", i);
        testkit::WriteFile(dir / name, "filler");
        kinds[name] = {true, plat::kAttrArchive};
    }
    testkit::WriteFile(dir / "ro.msg", "read-only");
    chmod((dir / "ro.msg").c_str(), 0444);
    kinds["ro.msg"] = {true, plat::kAttrReadOnly | plat::kAttrArchive};
    testkit::WriteFile(dir / "noarch.msg", "no archive");
    ASSERT_EQ(setxattr((dir / "noarch.msg").c_str(), "user.DOSATTRIB", "0x0", 3, 0), 0);
    kinds["noarch.msg"] = {true, 0};
    testkit::WriteFile(dir / ".hidden.msg", "hidden");
    kinds[".hidden.msg"] = {true, plat::kAttrHidden | plat::kAttrArchive};
    testkit::WriteFile(dir / "K\xc3\xa4se.msg", "code page 437: 0x84");
    kinds["K\xc3\xa4se.msg"] = {true, plat::kAttrArchive};
    testkit::MakeDirs(dir / "dir.msg");
    kinds["dir.msg"] = {true, plat::kAttrDirectory};
    ASSERT_EQ(mkfifo((dir / "fifo.msg").c_str(), 0644), 0);
    kinds["fifo.msg"] = {false, 0};
    ASSERT_EQ(symlink("nowhere", (dir / "dangling.msg").c_str()), 0);
    kinds["dangling.msg"] = {false, 0};
    testkit::WriteFile(dir / "gone.msg", "removed after the listing");
    kinds["gone.msg"] = {false, 0};

    plat::Folder folder;
    ASSERT_EQ(plat::OpenFolder(folder, dir.path), plat::kOk);
    std::vector<std::string> names;
    ASSERT_EQ(plat::ListFolderNames(folder, names), plat::kOk);
    // a second listing starts from the first entry again
    ASSERT_EQ(plat::ListFolderNames(folder, names), plat::kOk);
    std::vector<std::string> sorted = names, expected;
    std::sort(sorted.begin(), sorted.end());
    for (const auto& [name, kind] : kinds) expected.push_back(name);
    ASSERT_EQ(sorted, expected);
    unlink((dir / "gone.msg").c_str());

    // the order of the names backwards, then forwards again
    std::vector<std::string> order(sorted.rbegin(), sorted.rend());
    order.insert(order.end(), sorted.begin(), sorted.end());
    plat::FolderLooks looks;
    ASSERT_EQ(plat::StartLooks(looks, folder, order), plat::kOk);
    CloseFolder(folder); // the looks keep the folder for themselves
    for (size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(order[i]);
        const Expect& want = kinds[order[i]];
        plat::ListedLook look;
        ASSERT_EQ(plat::LookedAt(looks, i, look), want.found);
        if (!want.found) continue;
        EXPECT_EQ(look.attr, want.attr);
        struct stat st {};
        ASSERT_EQ(stat((dir / order[i]).c_str(), &st), 0);
        EXPECT_EQ(look.inode, static_cast<uint64_t>(st.st_ino));
        EXPECT_EQ(look.size, S_ISDIR(st.st_mode) ? 0 : st.st_size);
    }
    plat::ListedLook look;
    EXPECT_FALSE(plat::LookedAt(looks, order.size(), look));
    plat::StopLooks(looks);
    EXPECT_FALSE(plat::LookedAt(looks, 0, look));
}

TEST(FolderLooks, SmallFolderLookedAtOnTheCallersThread) {
    LooksInOrder(3);
}

TEST(FolderLooks, LargeFolderLookedAtAheadOfTheCaller) {
    LooksInOrder(600);
}

// A helper that is still looking when the looks are dropped is stopped, not left
// behind on a closed folder.
TEST(FolderLooks, DroppedWhileLooking) {
    testkit::ScratchDir dir;
    std::vector<std::string> order;
    for (int i = 0; i < 2000; ++i) {
        order.push_back(std::to_string(i) + ".msg");
        testkit::WriteFile(dir / order.back(), "x");
    }
    for (int round = 0; round < 20; ++round) {
        plat::Folder folder;
        ASSERT_EQ(plat::OpenFolder(folder, dir.path), plat::kOk);
        plat::FolderLooks looks;
        ASSERT_EQ(plat::StartLooks(looks, folder, order), plat::kOk);
        plat::ListedLook look;
        ASSERT_TRUE(plat::LookedAt(looks, static_cast<size_t>(round), look));
        plat::FolderLooks moved = std::move(looks);
        ASSERT_TRUE(plat::LookedAt(moved, static_cast<size_t>(round) + 1, look));
    }
}

TEST(FolderLooks, ListingOfAFolderNotOpen) {
    plat::Folder folder;
    std::vector<std::string> names = {"left over"};
    EXPECT_EQ(plat::ListFolderNames(folder, names), plat::kFileNotOpen);
    EXPECT_TRUE(names.empty());
    plat::FolderLooks looks;
    EXPECT_EQ(plat::StartLooks(looks, folder, {"1.msg"}), plat::kFileNotOpen);
    plat::ListedLook look;
    EXPECT_FALSE(plat::LookedAt(looks, 0, look));
}

} // namespace
