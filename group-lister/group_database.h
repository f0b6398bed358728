// The group database.
#ifndef GROUP_DATABASE_H
#define GROUP_DATABASE_H

// One group. Texts are NUL-terminated strings owned by the database.
// members is never null: it lists the member names and ends with a null
// entry, which is the first entry of a group without members.
struct group_record {
    const char *name;
    const char *password;
    long group_id;
    const char *const *members;
};

// The next group, or null at the end.
const group_record *next_group(void);

// Ends the enumeration; there is nothing to release.
void end_groups(void);

#endif
