// The group database holds no groups: the enumeration is at its end from
// the start.
#include "group_database.h"

const group_record *next_group(void)
{
    return nullptr;
}

void end_groups(void)
{
}
