// The listing loop of acctlist: one line of seven colon-separated fields per
// account, in the order of the user database.
#include "list_users.h"

#include "stdout_check.h"
#include "user_database.h"

#include <cstdio>

static const char program_name[] = "acctlist";

// A field the database could not fill is written as an empty field, so the
// line keeps its seven positions.
static const char *text(const char *field)
{
    return field != nullptr ? field : "";
}

int list_users(int, char **, char **)
{
    const user_record *user;

    while ((user = next_user()) != nullptr)
        std::printf("%s:%s:%ld:%ld:%s:%s:%s\n", text(user->name), text(user->password),
                    user->user_id, user->group_id, text(user->comment), text(user->home),
                    text(user->shell));
    end_users();
    return check_stdout(program_name);
}
