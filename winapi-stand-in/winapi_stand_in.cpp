// The logon name and GetLastError on POSIX: the account name of the
// effective user id, as the account database holds its bytes, and a
// per-thread last error code as Windows keeps it.
#include "ansi_user_name.h"

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

static thread_local DWORD last_error;

static BOOL fail(DWORD error)
{
    last_error = error;
    return 0;
}

BOOL ansi_user_name(LPSTR buffer, LPDWORD size)
{
    if (size == nullptr)
        return fail(ERROR_INVALID_PARAMETER);

    // The lookup may change errno, which the Windows call never does. The
    // C library sizes its own buffer for account lines of any length.
    int saved_errno = errno;
    errno = 0;
    const struct passwd *entry = getpwuid(geteuid());
    int lookup_errno = errno;
    errno = saved_errno;
    if (entry == nullptr)
        return fail(lookup_errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_NONE_MAPPED);

    const char *name = entry->pw_name;
    char *end = buffer != nullptr ? static_cast<char *>(memccpy(buffer, name, '\0', *size)) : nullptr;
    if (end == nullptr) {
        *size = static_cast<DWORD>(std::strlen(name) + 1);
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    *size = static_cast<DWORD>(end - buffer);
    return 1;
}

extern "C" DWORD GetLastError(void)
{
    return last_error;
}
