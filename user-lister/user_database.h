// The user database: one account, that of the user running the program.
#ifndef USER_DATABASE_H
#define USER_DATABASE_H

// One account. Texts are NUL-terminated strings owned by the database; a
// null pointer is a field the database could not fill.
struct user_record {
    const char *name;
    const char *password;
    long user_id;
    long group_id;
    const char *comment;
    const char *home;
    const char *shell;
};

// The first call of a run returns the current user's record, every later
// call null. The record stays valid until the next call.
const user_record *next_user(void);

// Ends the enumeration. There is nothing to release; it does not rewind.
void end_users(void);

long current_user_id(void);
long current_group_id(void);

// The logon name of the user running the program, in a static buffer of 257
// bytes that each call rewrites; null with errno set when the system cannot
// tell it or it does not fit. Leaves errno alone on success.
const char *logon_name(void);

// The calling thread's last Windows error as an errno value.
int errno_from_last_error(void);

#endif
