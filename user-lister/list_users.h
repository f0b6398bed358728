#ifndef LIST_USERS_H
#define LIST_USERS_H

// Prints every record of the user database on standard output as one
// passwd-style line. The arguments are ignored. Returns the exit status:
// 0, or 1 when standard output could not be written.
int list_users(int argc, char **argv, char **envp);

#endif
