#include "screen_fixture.h"

namespace {

TEST_F(ScreenTest, ExtendedKeyReadsAsZeroThenScanCode) {
    EXPECT_FALSE(pc::KeyWaiting());
    ASSERT_TRUE(pc::PushKey(pc::KeyWord(0x1E, 'a')));
    ASSERT_TRUE(pc::PushKey(pc::KeyWord(0x3B, 0)));  // F1
    ASSERT_TRUE(pc::PushKey(pc::KeyWord(0x1C, '\r')));
    EXPECT_TRUE(pc::KeyWaiting());
    EXPECT_EQ(pc::ReadKey(), 'a');
    EXPECT_EQ(pc::ReadKey(), 0);
    EXPECT_TRUE(pc::KeyWaiting());  // the scan code half
    EXPECT_EQ(pc::ReadKey(), 0x3B);
    EXPECT_EQ(pc::ReadKey(), '\r');
    EXPECT_FALSE(pc::KeyWaiting());
}

TEST_F(ScreenTest, FullBufferDropsTheNewKeyAndKeepsOrder) {
    for (int i = 0; i < pc::kKeyBufferKeys; ++i)
        EXPECT_TRUE(pc::PushKey(pc::KeyWord(0, static_cast<std::uint8_t>('A' + i))));
    EXPECT_EQ(pc::KeyBufferFree(), 0);
    EXPECT_FALSE(pc::PushKey(pc::KeyWord(0x2C, 'z')));
    for (int i = 0; i < pc::kKeyBufferKeys; ++i) EXPECT_EQ(pc::ReadKeyWord() & 0xFF, 'A' + i);
    EXPECT_EQ(pc::KeyBufferFree(), pc::kKeyBufferKeys);
    // The ring wraps around its end.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 10; ++i) pc::PushKey(pc::KeyWord(0, static_cast<std::uint8_t>(i)));
        for (int i = 0; i < 10; ++i) EXPECT_EQ(pc::ReadKeyWord(), i);
    }
}

// A host bridge that types a key after a few polls, as the sysop's terminal
// does, so that a waiting read returns.
class TypingPump : public pc::HostPump {
  public:
    bool Pump() override {
        if (++polls == 5) pc::PushKey(pc::KeyWord(0x39, ' '));
        return false;
    }
    int polls = 0;
};

TEST_F(ScreenTest, ReadingWaitsThroughTheHostBridges) {
    TypingPump pump;
    pc::AddPump(&pump);
    EXPECT_EQ(pc::ReadKey(), ' ');
    pc::RemovePump(&pump);
    EXPECT_GE(pump.polls, 5);
}

}  // namespace
