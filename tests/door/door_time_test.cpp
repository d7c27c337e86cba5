// The door's measure of time: whole seconds from BIOS ticks, across midnight.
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

}  // namespace
}  // namespace door_test
