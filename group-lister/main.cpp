// clublist: prints the group database as group-style lines.
#include "list_groups.h"

int main(int argc, char **argv, char **envp)
{
    return list_groups(argc, argv, envp);
}
