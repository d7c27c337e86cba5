#include "platform/dos/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace {

bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

int OpenNull() {
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// Each descriptor is closed exactly once, by whichever owner holds it last:
// a second close would hit a descriptor the number was given to meanwhile.
TEST(DosUniqueFd, ClosesOnceByItsLastOwner) {
    const int a = OpenNull();
    ASSERT_GE(a, 0);
    {
        dos::UniqueFd first(a);
        dos::UniqueFd second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), a);
        std::vector<dos::UniqueFd> held;
        held.push_back(std::move(second));
        held.emplace_back(OpenNull());
        held.erase(held.begin());  // the one moved in goes, the other stays
        EXPECT_FALSE(IsOpen(a));
        EXPECT_TRUE(IsOpen(held.front().get()));
    }

    // Taking another closes the one held; release hands it on open.
    const int b = OpenNull();
    const int c = OpenNull();
    dos::UniqueFd owner(b);
    owner.reset(c);
    EXPECT_FALSE(IsOpen(b));
    const int given = owner.release();
    EXPECT_EQ(given, c);
    EXPECT_FALSE(owner);
    EXPECT_TRUE(IsOpen(c));
    close(c);

    // A failed open owns nothing, and move-assigning closes what was held.
    dos::UniqueFd failed(-1);
    EXPECT_FALSE(failed);
    const int d = OpenNull();
    dos::UniqueFd target(d);
    target = std::move(failed);
    EXPECT_FALSE(IsOpen(d));
    EXPECT_FALSE(target);
}

}  // namespace
