// The reason of a failed write on Windows. msvcrt maps every system error
// it has no errno for to EINVAL ("Invalid argument"), a pipe whose reader
// has gone among them; the system's error is still in _doserrno, and the
// system's own text for it says what happened.
#include "write_error_reason.h"

#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

static char system_text[512];

// The system's text for code, without the line break it ends with; null
// when the system has none.
static const char *system_reason(DWORD code)
{
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, system_text, sizeof system_text, nullptr);
    while (length > 0 && (system_text[length - 1] == '\n' || system_text[length - 1] == '\r' ||
                          system_text[length - 1] == ' '))
        system_text[--length] = '\0';
    return length > 0 ? system_text : nullptr;
}

const char *write_error_reason(int error)
{
    if (error == EINVAL && _doserrno != 0)
        if (const char *reason = system_reason(static_cast<DWORD>(_doserrno)))
            return reason;
    return std::strerror(error);
}
