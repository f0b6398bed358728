// The logon-name query over a double of the Windows call, which lets the
// tests pick names that fit the 257-byte buffer and names that do not.
#include "fake_user_name.h"
#include "user_database.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

const std::string longest_fitting(256, 'n');
const std::string too_long(257, 'n');

TEST(LogonName, NamesUpTo256CharactersFit)
{
    for (const std::string &name : {std::string("alice"), longest_fitting}) {
        SCOPED_TRACE(name.size());
        set_fake_logon_name(name.c_str());
        errno = EDOM;
        const char *found = logon_name();
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found, name);
        EXPECT_EQ(errno, EDOM) << "a successful query leaves errno alone";
    }
}

TEST(LogonName, LongerNameFailsWithMappedReason)
{
    set_fake_logon_name(too_long.c_str());
    errno = 0;
    EXPECT_EQ(logon_name(), nullptr);
    EXPECT_EQ(errno, EINVAL) << "ERROR_INSUFFICIENT_BUFFER maps to EINVAL";
}

// The only test here that enumerates: the record is handed out once a run.
TEST(LogonName, FailedQueryLeavesNameFieldsEmptyInTheRecord)
{
    set_fake_logon_name(too_long.c_str());
    errno = 0;
    const user_record *user = next_user();
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->name, nullptr);
    EXPECT_EQ(user->comment, nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_STREQ(user->password, "");
    EXPECT_EQ(user->user_id, 0);
    EXPECT_NE(user->home, nullptr);
    EXPECT_NE(user->shell, nullptr);
    EXPECT_EQ(next_user(), nullptr);
}

}
