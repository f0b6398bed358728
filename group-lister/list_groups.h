#ifndef LIST_GROUPS_H
#define LIST_GROUPS_H

// Prints every record of the group database on standard output as one
// group-style line. The arguments are ignored. Returns the exit status: 0,
// or 1 when standard output could not be written.
int list_groups(int argc, char **argv, char **envp);

#endif
