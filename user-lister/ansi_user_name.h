// The logon name as the program prints it: in the ANSI code page, with
// GetUserNameA's contract. Implemented for Windows in ansi_user_name.cpp,
// by the stand-in elsewhere, and by a test double (tests/fake_user_name.cpp).
#ifndef ANSI_USER_NAME_H
#define ANSI_USER_NAME_H

#include <windows.h>

// Writes the name of the user the process runs as, NUL-terminated, into
// buffer. *size holds the buffer's capacity in bytes on entry, and on
// success the bytes written including the NUL. On failure returns 0, with
// the reason in GetLastError: ERROR_INSUFFICIENT_BUFFER when the name does
// not fit. A character that the code page lacks becomes '?', never a
// look-alike of it.
BOOL ansi_user_name(LPSTR buffer, LPDWORD size);

#endif
