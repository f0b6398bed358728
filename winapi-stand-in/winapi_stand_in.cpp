// GetUserNameA and GetLastError on POSIX: the account name of the effective
// user id, and a per-thread last error code as Windows keeps it.
#include <windows.h>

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

// The account of the effective user id, looked up once per thread and user
// id: account databases are slow to consult and the answer rarely changes.
struct account {
    bool known;
    uid_t user_id;
    int lookup_error; // 0, or the errno of a failed lookup
    struct passwd entry;
    char strings[2048];
};

static thread_local account current_account;

static const account &find_account(void)
{
    uid_t user_id = geteuid();
    account &a = current_account;
    if (a.known && a.user_id == user_id)
        return a;

    // The lookup may change errno, which the Windows call never does.
    int saved_errno = errno;
    struct passwd *found = nullptr;
    int lookup = getpwuid_r(user_id, &a.entry, a.strings, sizeof a.strings, &found);
    errno = saved_errno;

    a.known = true;
    a.user_id = user_id;
    a.lookup_error = found != nullptr ? 0 : lookup != 0 ? lookup : ENOENT;
    return a;
}

extern "C" BOOL GetUserNameA(LPSTR buffer, LPDWORD size)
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
