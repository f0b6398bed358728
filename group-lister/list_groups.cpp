// The listing loop of clublist: "name:password:id:" and the members joined
// by commas, one group per line, as group files have them.
#include "list_groups.h"

#include "group_database.h"
#include "stdout_check.h"

#include <cstdio>

static const char program_name[] = "clublist";

static void print_group(const group_record *group)
{
    std::printf("%s:%s:%ld:", group->name, group->password, group->group_id);
    for (const char *const *member = group->members; *member != nullptr; ++member) {
        if (member != group->members)
            std::putchar(',');
        std::printf("%s", *member);
    }
    std::putchar('\n');
}

int list_groups(int, char **, char **)
{
    const group_record *group;

    while ((group = next_group()) != nullptr)
        print_group(group);
    end_groups();
    return check_stdout(program_name);
}
