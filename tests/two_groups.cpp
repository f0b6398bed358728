// A group database of two groups, for running clublist's own main routine
// and listing over records, which the real database never yields.
#include "group_database.h"

static const char *const staff_members[] = {"alice", "bob", nullptr};
static const char *const wheel_members[] = {"root", nullptr};
static const group_record groups[] = {
    {"staff", "", 50, staff_members},
    {"wheel", "x", 0, wheel_members},
};
static unsigned handed_out;

const group_record *next_group(void)
{
    return handed_out < 2 ? &groups[handed_out++] : nullptr;
}

void end_groups(void)
{
}
