/*
 * Turns DOS file names into host paths against a real directory tree. The fixture builds a fresh
 * tree, points drive C at it and makes it the current directory, so names with a drive and
 * relative names meet the same files. The drive settings and the current directory belong to the
 * whole process, so TearDown has to leave the directory and drop the setting.
 */
#include "platform/dos/names.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "tests/dos/temp_dir.h"

namespace {

// A BBS tree with mixed-case names on drive C.
class DosNames : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.Write("BBS/DATA/UPLOAD.DAT", "x");
        dir_.Write("BBS/Config.1", "x");
        setenv("BRL_DRIVE_C", (dir_.path() + "/").c_str(), 1);
        unsetenv("BRL_DRIVE_Q");
        // With a null buffer getcwd allocates the text itself, so TearDown frees it.
        old_cwd_ = getcwd(nullptr, 0);
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    void TearDown() override {
        // Runs before dir_ is destroyed, so the process has left the tree by the time it is
        // deleted.
        ASSERT_EQ(chdir(old_cwd_), 0);
        free(old_cwd_);
        unsetenv("BRL_DRIVE_C");
    }
    testutil::TempDir dir_;
    char* old_cwd_ = nullptr;
};

// A name with a drive comes back under that drive's root, while a relative one stays relative: bbs
// gives BBS. C:BBS has no slash after the colon and still starts at the root.
TEST_F(DosNames, FileNamesMapToHostPaths) {
    const std::string root = dir_.path();
    struct Case {
        std::string dos;
        std::string host;
    } cases[] = {
        {"C:\\BBS\\DATA\\UPLOAD.DAT", root + "/BBS/DATA/UPLOAD.DAT"},
        {"c:/bbs/data/upload.dat", root + "/BBS/DATA/UPLOAD.DAT"},
        {"C:\\\\BBS\\\\DATA\\\\UPLOAD.DAT", root + "/BBS/DATA/UPLOAD.DAT"},
        {"C:\\BBS/\\DATA//UPLOAD.DAT", root + "/BBS/DATA/UPLOAD.DAT"},
        {"C:\\BBS\\CONFIG.1", root + "/BBS/Config.1"},
        {"C:BBS\\config.1", root + "/BBS/Config.1"},
        {"C:\\", root},
        // Names not yet on the disk keep their components from the first
        // missing one on, as written.
        {"C:\\bbs\\New\\File.TXT", root + "/BBS/New/File.TXT"},
        {"BBS\\DATA\\upload.dat", "BBS/DATA/UPLOAD.DAT"},
        {"bbs", "BBS"},
        {root + "/bbs/data", root + "/BBS/DATA"},
        {"\\tmp", "/tmp"},
        // DOS ignores trailing spaces in names.
        {"C:\\BBS \\config.1  ", root + "/BBS/Config.1"},
        {"C:\\BBS\\BULL.TXT ", root + "/BBS/BULL.TXT"},
    };
    for (const Case& c : cases) {
        dos::HostName h = dos::ToHostName(c.dos);
        EXPECT_EQ(h.error, 0) << c.dos;
        EXPECT_EQ(h.kind, dos::NameKind::kFile) << c.dos;
        EXPECT_EQ(h.path, c.host) << c.dos;
    }
}

TEST_F(DosNames, UnmappedOrInvalidDrivesAreInvalidDrive) {
    for (const char* name : {"Q:\\FILE", "q:file", "1:\\FILE"}) {
        EXPECT_EQ(dos::ToHostName(name).error, 15) << name;
    }
    setenv("BRL_DRIVE_Q", "", 1);
    EXPECT_EQ(dos::ToHostName("Q:\\FILE").error, 15);
}

// Directory and extension play no part: C:\BBS\CON.TXT is the console. CONFIG.1 and NULL merely
// begin with a device name and stay files.
TEST_F(DosNames, ConAndNulAreDevicesAnywhere) {
    struct Case {
        const char* dos;
        dos::NameKind kind;
    } cases[] = {
        {"CON", dos::NameKind::kConsole},
        {"con", dos::NameKind::kConsole},
        {"C:\\BBS\\CON.TXT", dos::NameKind::kConsole},
        {"NUL", dos::NameKind::kNull},
        {"\\DEV\\nul.dat", dos::NameKind::kNull},
        {"CONFIG.1", dos::NameKind::kFile},
        {"NULL", dos::NameKind::kFile},
    };
    for (const Case& c : cases) EXPECT_EQ(dos::ToHostName(c.dos).kind, c.kind) << c.dos;
}

// A value of 300 characters is cut to 255, not refused.
TEST(DosEnvironment, ValuesAreTextsOfAtMost255Characters) {
    setenv("BRL_TEST_VALUE", std::string(300, 'v').c_str(), 1);
    EXPECT_EQ(dos::GetEnv("BRL_TEST_VALUE"), std::string(255, 'v'));
    unsetenv("BRL_TEST_VALUE");
    EXPECT_EQ(dos::GetEnv("BRL_TEST_VALUE"), "");
}

}  // namespace
