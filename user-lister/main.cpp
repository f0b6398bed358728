// acctlist: prints the user database as passwd-style lines.
#include "list_users.h"

int main(int argc, char **argv, char **envp)
{
    return list_users(argc, argv, envp);
}
