/*
 * Checks the table that turns a host errno into a DOS error number, and the names given to those
 * numbers.
 */
#include "platform/dos/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

namespace {

using dos::Operation;

// The operation is part of the key, because one errno can have several DOS numbers: EIO is 161
// during a read but 160 during a write or a close.
struct ErrnoCase {
    int host_errno;
    Operation op;
    int dos_error;
};

TEST(DosErrors, HostErrorsMapToTheirDosNumbers) {
    const ErrnoCase cases[] = {
        {ENOENT, Operation::kOpen, 2},    {ENOTDIR, Operation::kOpen, 3},
        {EMFILE, Operation::kOpen, 4},    {ENFILE, Operation::kCreate, 4},
        {EACCES, Operation::kOpen, 5},    {EPERM, Operation::kCreate, 5},
        {EISDIR, Operation::kOpen, 5},    {EBADF, Operation::kRead, 6},
        {ENOSPC, Operation::kWrite, 101}, {EDQUOT, Operation::kWrite, 101},
        {EROFS, Operation::kCreate, 150}, {EIO, Operation::kWrite, 160},
        {EIO, Operation::kRead, 161},     {EPIPE, Operation::kWrite, 160},
        {EIO, Operation::kClose, 160},    {ENXIO, Operation::kOpen, 5},
    };
    for (const ErrnoCase& c : cases) {
        EXPECT_EQ(dos::ErrorFromErrno(c.host_errno, c.op), c.dos_error)
            << "errno " << c.host_errno << " during " << dos::OperationVerb(c.op);
    }
}

TEST(DosErrors, EveryNumberInUseHasItsOwnName) {
    const int numbers[] = {2, 3, 4, 5, 6, 15, 25, 100, 101, 103, 150, 160, 161};
    // A set keeps equal names once, so its size matches the list only if no two numbers share a
    // name.
    std::set<std::string> names;
    for (int n : numbers) {
        std::string name(dos::ErrorName(n));
        EXPECT_NE(name, "unknown error") << n;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), std::size(numbers));
    EXPECT_EQ(dos::ErrorName(2), "file not found");
    EXPECT_EQ(dos::ErrorName(100), "read past end of file");
    // 7 is not among the numbers in use and gets the general name, which the loop above forbids
    // for the others.
    EXPECT_EQ(dos::ErrorName(7), "unknown error");
}

}  // namespace
