// The door's measure of time: whole seconds from BIOS ticks, across midnight.
#include <limits>

#include "door/heartbeat.h"
#include "door_fixture.h"

namespace door_test {
namespace {

class DoorTime : public DoorTest {};

TEST_F(DoorTime, ElapsedSecondsTruncatesTicksToWholeSeconds) {
    struct Case {
        std::uint32_t ticks_ago;
        std::int32_t seconds;
    } cases[] = {{0, 0}, {18, 0}, {19, 1}, {185, 10}, {65536, 3600}, {70000, 3846}};
    for (const auto& c : cases) {
        const std::uint32_t now = pc::BiosTicks();
        EXPECT_EQ(door::ElapsedSeconds(now - c.ticks_ago), c.seconds) << c.ticks_ago;
    }
}

TEST_F(DoorTime, AVisitAcrossMidnightKeepsCounting) {
    clock.Set({2026, 6, 1, 23, 55, 0, 0});
    const std::uint32_t mark = pc::BiosTicks();
    clock.Set({2026, 6, 2, 0, 5, 0, 0});
    EXPECT_NEAR(door::ElapsedSeconds(mark), 600, 1);
}

TEST_F(DoorTime, SecondsLeftCountsTheAllowanceDownFromTheStart) {
    drop.SetTimeAllowance(600);
    BeginVisit();
    door::TheDoor.StartTicks = pc::BiosTicks() - 1100;
    EXPECT_EQ(door::SecondsLeft(), 540);

    door::TheDoor.DropFile.SetTimeAllowance(-20);
    door::TheDoor.StartTicks = pc::BiosTicks();
    EXPECT_EQ(door::SecondsLeft(), -20);
}

// Allowances at the ends of the drop file's range never wrap round: a
// caller the BBS gave unlimited time keeps it when the sysop adds more, and
// one with the least possible time stays out of time.
TEST_F(DoorTime, AllowancesAtTheEndsOfTheRangeDoNotWrap) {
    constexpr std::int32_t kMost = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kLeast = std::numeric_limits<std::int32_t>::min();
    struct Case {
        std::int32_t allowance;
        std::int16_t delta;
        std::int32_t allowance_after, left_after_a_minute;
    } cases[] = {
        {kMost, 300, kMost, kMost - 60},
        {kLeast, -300, kLeast, kLeast},
        {kLeast + 10, 0, kLeast + 10, kLeast},
    };
    for (const auto& c : cases) {
        drop.SetTimeAllowance(c.allowance);
        BeginVisit();
        door::AdjustTimeAllowance(c.delta);
        EXPECT_EQ(door::TheDoor.DropFile.TimeAllowance(), c.allowance_after) << c.allowance;
        door::TheDoor.StartTicks = pc::BiosTicks() - 1092;  // a minute ago
        EXPECT_EQ(door::SecondsLeft(), c.left_after_a_minute) << c.allowance;
    }
}

}  // namespace
}  // namespace door_test
