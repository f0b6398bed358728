// The POSIX stand-in for the logon-name query and GetLastError keeps the
// contract of the Windows calls.
#include "ansi_user_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <pwd.h>
#include <thread>
#include <unistd.h>

namespace {

// Empty when the effective user id has no account, which the test refuses, as there would be
// nothing to compare.
std::string account_name()
{
    const passwd *entry = getpwuid(geteuid());
    return entry != nullptr ? entry->pw_name : "";
}

TEST(WinapiStandIn, SizeIsCapacityInAndBytesWrittenOut)
{
    const std::string name = account_name();
    ASSERT_FALSE(name.empty());
    const DWORD needed = static_cast<DWORD>(name.size() + 1);

    struct attempt {
        DWORD capacity;
        bool fits;
    };
    // From roomy down to one byte short of the name and its NUL, and zero: for "alice", needed is
    // 6, so 6 fits and 5 fails.
    for (const attempt &a : {attempt{257, true}, attempt{needed, true}, attempt{needed - 1, false},
                             attempt{0, false}}) {
        SCOPED_TRACE(a.capacity);
        char buffer[257];
        std::memset(buffer, 'x', sizeof buffer);
        DWORD size = a.capacity;
        EXPECT_EQ(ansi_user_name(buffer, &size) != 0, a.fits);
        // Size reports the bytes needed on success and on failure alike.
        EXPECT_EQ(size, needed);
        if (a.fits)
            EXPECT_STREQ(buffer, name.c_str());
        else
            EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    }
}

TEST(WinapiStandIn, UserIdWithoutAccountFails)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as a user id that has no account";
    // Searches upward from 54321 for the first user id without a passwd entry.
    uid_t unknown = 54321;
    while (getpwuid(unknown) != nullptr)
        ++unknown;

    ASSERT_EQ(seteuid(unknown), 0);
    char buffer[257] = "unchanged";
    DWORD size = sizeof buffer;
    BOOL ok = ansi_user_name(buffer, &size);
    DWORD error = GetLastError();
    // Restored before the expectations, so later tests run as root again.
    ASSERT_EQ(seteuid(0), 0);

    EXPECT_EQ(ok, 0);
    EXPECT_EQ(error, ERROR_NONE_MAPPED);
    EXPECT_STREQ(buffer, "unchanged");

    size = sizeof buffer;
    EXPECT_NE(ansi_user_name(buffer, &size), 0) << "back to an account that exists";
}

TEST(WinapiStandIn, LastErrorIsPerThread)
{
    char buffer[1];
    DWORD size = sizeof buffer;
    // One byte holds no name and its NUL, so this fails and sets this thread's last error.
    ASSERT_EQ(ansi_user_name(buffer, &size), 0);

    DWORD other_thread_error = ERROR_INSUFFICIENT_BUFFER;
    // A new thread starts with its own last error at 0.
    std::thread([&] { other_thread_error = GetLastError(); }).join();
    EXPECT_EQ(other_thread_error, 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

}
