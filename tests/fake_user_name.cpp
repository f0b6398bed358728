/*
 * Hands out the name last given to set_fake_logon_name, kept by pointer, under the real call's
 * size contract: a short buffer gets the needed size, NUL included, and ERROR_INSUFFICIENT_BUFFER.
 */
#include "fake_user_name.h"

#include "ansi_user_name.h"

#include <cstring>

static const char *fake_name = "alice";
static DWORD last_error;

void set_fake_logon_name(const char *name)
{
    fake_name = name;
}

BOOL ansi_user_name(LPSTR buffer, LPDWORD size)
{
    DWORD needed = static_cast<DWORD>(std::strlen(fake_name) + 1);
    if (*size < needed) {
        *size = needed;
        last_error = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    std::memcpy(buffer, fake_name, needed);
    *size = needed;
    return 1;
}

extern "C" DWORD GetLastError(void)
{
    return last_error;
}
