// The logon name and GetLastError on POSIX: the account name of the
// effective user id, as the account file holds its bytes, and a per-thread
// last error code as Windows keeps it.
#include "ansi_user_name.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

static thread_local DWORD last_error;

static BOOL fail(DWORD error)
{
    last_error = error;
    return 0;
}

static DWORD error_from_lookup(int lookup_errno)
{
    switch (lookup_errno) {
    case ENOMEM:
    case ERANGE:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_NONE_MAPPED;
    }
}

// The C library reads whole lines of the account file into the lookup's
// buffer, so one long line anywhere up to the account needs a larger buffer.
// The first try uses the static one; only a longer line costs an
// allocation, doubled up to this limit.
static const size_t max_lookup_buffer = 1 << 20;

// The account of the effective user id, looked up once per thread and user
// id: account databases are slow to consult and the answer rarely changes.
struct account {
    bool known;
    uid_t user_id;
    int lookup_error; // 0, or the errno of a failed lookup
    struct passwd entry;
    char *grown_strings; // the entry's strings once they outgrew strings[]
    char strings[2048];
};

static thread_local account current_account;

// Replaces the grown buffer by one of size bytes; null when out of memory.
static char *grow(account &a, size_t size)
{
    std::free(a.grown_strings);
    a.grown_strings = static_cast<char *>(std::malloc(size));
    return a.grown_strings;
}

// The size of the first grown buffer: the C library's suggestion, when it
// has one beyond what the static buffer held.
static size_t first_grown_size(size_t tried)
{
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    return std::max(2 * tried, suggested > 0 ? static_cast<size_t>(suggested) : 0);
}

// Fills a.entry. Returns 0, or the errno of the failed lookup.
static int look_up(account &a, uid_t user_id)
{
    char *buffer = a.strings;
    size_t size = sizeof a.strings;
    for (;;) {
        struct passwd *found = nullptr;
        int lookup = getpwuid_r(user_id, &a.entry, buffer, size, &found);
        if (lookup != ERANGE)
            return found != nullptr ? 0 : lookup != 0 ? lookup : ENOENT;
        if (size >= max_lookup_buffer)
            return ERANGE;
        size = buffer == a.strings ? first_grown_size(size) : 2 * size;
        if ((buffer = grow(a, size)) == nullptr)
            return ENOMEM;
    }
}

static const account &find_account(void)
{
    uid_t user_id = geteuid();
    account &a = current_account;
    if (a.known && a.user_id == user_id)
        return a;

    // The lookup may change errno, which the Windows call never does.
    int saved_errno = errno;
    a.lookup_error = look_up(a, user_id);
    errno = saved_errno;

    a.known = true;
    a.user_id = user_id;
    return a;
}

BOOL ansi_user_name(LPSTR buffer, LPDWORD size)
{
    if (size == nullptr)
        return fail(ERROR_INVALID_PARAMETER);

    const account &a = find_account();
    if (a.lookup_error != 0)
        return fail(error_from_lookup(a.lookup_error));

    const char *name = a.entry.pw_name;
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
