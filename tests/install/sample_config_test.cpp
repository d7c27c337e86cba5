// The sample BRL.CFG that the package ships, read by the programs' own
// loader: a sysop who copies it gets these settings, and no line of it is a
// keyword gone wrong.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "listing/listing_config.h"
#include "tests/dos/temp_dir.h"

namespace {

std::string Sample() {
    std::ifstream in(BRL_SOURCE_DIR "/examples/BRL.CFG", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(SampleConfig, TheLoaderReadsWhatTheCommentsSay) {
    testutil::TempDir dir;
    dir.Write("BRL.CFG", Sample());
    char* old = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    listing::ListingConfig c;
    c.Path = "the data directory of CONFIG.1";
    listing::LoadListingConfig(c);
    ASSERT_EQ(chdir(old), 0);
    std::free(old);
    // *PATH: and *LOGO: are there to be switched on: commented out, they
    // leave the default path and no logo.
    EXPECT_EQ(c.Path, "the data directory of CONFIG.1");
    EXPECT_EQ(c.Logo, "");
    EXPECT_EQ(c.Dest, "C:\\BBS\\BULL5.TXT");
    EXPECT_EQ(c.Color1, "@X09");
    EXPECT_EQ(c.Color2, "@X0E");
    EXPECT_EQ(c.Color3, "@X0F");
}

// Every line ends with CR LF (a bare LF would join lines into one), and each
// is a comment, empty or one of the keywords.
TEST(SampleConfig, EveryLineIsADosLineAndACommentOrAKeyword) {
    const std::string bytes = Sample();
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    std::size_t start = 0;
    int keywords = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = bytes.substr(start, end - start);
        SCOPED_TRACE(line);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        EXPECT_EQ(line.find('\r'), std::string::npos);
        if (!line.empty() && line[0] == '*') {
            bool known = false;
            for (const char* k : {"*PATH:", "*DEST:", "*LOGO:", "*COLOR1:", "*COLOR2:", "*COLOR3:"})
                known = known || line.rfind(k, 0) == 0;
            EXPECT_TRUE(known);
            EXPECT_NE(line.back(), ' ') << "a trailing space would be part of the value";
            ++keywords;
        } else {
            EXPECT_TRUE(line.empty() || line[0] == ';');
        }
        start = end + 2;
    }
    EXPECT_GT(keywords, 0);
}

}  // namespace
