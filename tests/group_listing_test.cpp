// The group line writer, fed by a double of the group database and compared
// byte for byte with what it writes to standard output.
#include "group_database.h"
#include "list_groups.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>

#ifdef _WIN32
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#else
#include <unistd.h>
#define O_BINARY 0
#endif

// The double: hands out the one record the test sets, then the end.
static const group_record *fake_group;
static int groups_ended;

const group_record *next_group(void)
{
    const group_record *group = fake_group;
    fake_group = nullptr;
    return group;
}

void end_groups(void)
{
    ++groups_ended;
}

namespace {

// Runs list_groups over one record with standard output sent to a file,
// and returns what it wrote.
std::string list_one_group(const group_record &group, int &status)
{
    const char *path = "group_listing_test.out";
    std::fflush(stdout);
    int saved = dup(1);
    int file = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0600);
    dup2(file, 1);
    close(file);

    fake_group = &group;
    status = list_groups(0, nullptr, nullptr);

    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);

    std::string written;
    if (std::FILE *in = std::fopen(path, "rb")) {
        int c;
        while ((c = std::fgetc(in)) != EOF)
            written += static_cast<char>(c);
        std::fclose(in);
    }
    std::remove(path);
    return written;
}

const char *const no_members[] = {nullptr};
const char *const alice[] = {"alice", nullptr};
const char *const alice_bob[] = {"alice", "bob", nullptr};
const char *const three[] = {"alice", "bob", "carol", nullptr};
const char *const odd_names[] = {"a,b", "c:d", "", nullptr};

struct listing {
    group_record group;
    const char *line;
};

const listing listings[] = {
    {{"staff", "", 50, no_members}, "staff::50:\n"},
    {{"staff", "", 50, alice}, "staff::50:alice\n"},
    {{"staff", "", 50, alice_bob}, "staff::50:alice,bob\n"},
    {{"wheel", "x", 0, three}, "wheel:x:0:alice,bob,carol\n"},
    {{"nobody", "*", -2, no_members}, "nobody:*:-2:\n"},
    {{"odd", "p:w", -2147483647L - 1, alice}, "odd:p:w:-2147483648:alice\n"},
    {{"a:b,c", "", 7, odd_names}, "a:b,c::7:a,b,c:d,\n"},
    {{"", "", 1, no_members}, "::1:\n"},
};

TEST(GroupListing, WritesOneGroupLinePerRecord)
{
    for (const listing &l : listings) {
        SCOPED_TRACE(l.line);
        int status = -1;
        groups_ended = 0;
        EXPECT_EQ(list_one_group(l.group, status), l.line);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(groups_ended, 1);
    }
}

}
