// The group line writer, fed by a double of the group database and compared
// byte for byte with what it writes to standard output.
#include "capture_output.h"
#include "group_database.h"
#include "list_groups.h"

#include <gtest/gtest.h>

#include <string>

// The double: hands out the records the test sets, then the end.
static const group_record *const *fake_groups;
// Counts end_groups calls, so each test can check that the loop ends the enumeration exactly once.
static int groups_ended;

const group_record *next_group(void)
{
    if (fake_groups == nullptr || *fake_groups == nullptr)
        return nullptr;
    // Advances the shared pointer, so each record is handed out once and a list with no records
    // reads as the end at once.
    return *fake_groups++;
}

void end_groups(void)
{
    ++groups_ended;
}

namespace {

// Both the pointer and the count are shared across runs, so they are reset before each capture.
captured_output list(const group_record *const *groups)
{
    fake_groups = groups;
    groups_ended = 0;
    return capture_output(list_groups);
}

const char *const no_members[] = {nullptr};
const char *const alice[] = {"alice", nullptr};
const char *const alice_bob[] = {"alice", "bob", nullptr};
const char *const three[] = {"alice", "bob", "carol", nullptr};
// Commas, colons and an empty name go out as they stand: the empty last member leaves a trailing
// comma, as in "a,b,c:d,".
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
        // Each record gets an enumeration of its own, so every line is checked alone.
        const group_record *const groups[] = {&l.group, nullptr};
        captured_output result = list(groups);
        EXPECT_EQ(result.out, l.line);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(groups_ended, 1);
    }
}

TEST(GroupListing, WritesEveryRecordOfTheEnumeration)
{
    // Three records in one run: their lines must follow in enumeration order, joined by nothing
    // but their newlines.
    const group_record *const groups[] = {&listings[2].group, &listings[3].group,
                                          &listings[4].group, nullptr};
    captured_output result = list(groups);
    EXPECT_EQ(result.out, std::string(listings[2].line) + listings[3].line + listings[4].line);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(groups_ended, 1);
}

}
