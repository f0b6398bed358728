// The passwd line writer, fed by a double of the user database: every field
// in its place, and a field the database could not fill left empty.
#include "capture_output.h"
#include "list_users.h"
#include "user_database.h"

#include <gtest/gtest.h>

// The double: hands out the records the test sets, then the end.
static const user_record *const *fake_users;
static int users_ended;

const user_record *next_user(void)
{
    if (fake_users == nullptr || *fake_users == nullptr)
        return nullptr;
    return *fake_users++;
}

void end_users(void)
{
    ++users_ended;
}

namespace {

struct listing {
    user_record user;
    const char *line;
};

const listing listings[] = {
    {{"alice", "", 0, 0, "alice", "C:/", "sh"}, "alice::0:0:alice:C:/:sh\n"},
    {{"alice", "", 0, 0, "alice", "D:/users/alice", "C:\\WINDOWS\\system32\\cmd.exe"},
     "alice::0:0:alice:D:/users/alice:C:\\WINDOWS\\system32\\cmd.exe\n"},
    {{"bob", "x", -2, 2147483647L, "Bob B", "", ""}, "bob:x:-2:2147483647:Bob B::\n"},
    // The logon name could not be had: the line keeps its seven positions.
    {{nullptr, "", 0, 0, nullptr, "C:/", "sh"}, "::0:0::C:/:sh\n"},
};

TEST(UserListing, WritesOnePasswdLinePerRecord)
{
    for (const listing &l : listings) {
        SCOPED_TRACE(l.line);
        const user_record *const users[] = {&l.user, nullptr};
        fake_users = users;
        users_ended = 0;
        captured_output result = capture_output(list_users);
        EXPECT_EQ(result.out, l.line);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(users_ended, 1);
    }
}

}
