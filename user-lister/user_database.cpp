// The current-user database. Its one record is assembled from the logon name
// and the environment; ids are 0 and the password is empty. Everything it
// hands out lives in static storage or in the process environment.
#include "user_database.h"

#include "ansi_user_name.h"
#include "error_map.h"

#include <cerrno>
#include <cstdlib>

static char logon_name_buffer[257];
static user_record current_user;
static bool handed_out;

long current_user_id(void)
{
    return 0;
}

long current_group_id(void)
{
    return 0;
}

int errno_from_last_error(void)
{
    return map_system_error(static_cast<std::int32_t>(GetLastError()));
}

const char *logon_name(void)
{
    DWORD size = sizeof logon_name_buffer;

    if (ansi_user_name(logon_name_buffer, &size))
        return logon_name_buffer;
    errno = errno_from_last_error();
    return nullptr;
}

// A variable set to the empty string counts as set.
static const char *environment_or(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

// SHELL names the Unix-style shell; COMSPEC, Windows's own interpreter, is
// consulted only without it.
static const char *shell_from_environment(void)
{
    const char *shell = std::getenv("SHELL");
    return shell != nullptr ? shell : environment_or("COMSPEC", "sh");
}

const user_record *next_user(void)
{
    if (handed_out)
        return nullptr;
    handed_out = true;

    current_user.name = logon_name();
    current_user.user_id = current_user_id();
    current_user.group_id = current_group_id();
    current_user.home = environment_or("HOME", "C:/");
    current_user.shell = shell_from_environment();
    current_user.comment = logon_name();
    current_user.password = "";
    return &current_user;
}

void end_users(void)
{
}
