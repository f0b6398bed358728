// The logon name on Windows, converted from the system's wide form without
// best fit. GetUserNameA converts with the code page's best-fit table, which
// turns look-alikes into the characters they resemble: a fullwidth colon in
// the name would become a field separator on the line.
#include "ansi_user_name.h"

// The longest logon name Windows allows (UNLEN) and its NUL.
static WCHAR wide_name[256 + 1];

BOOL ansi_user_name(LPSTR buffer, LPDWORD size)
{
    // A capacity of 0 would make the conversion report the size it needs
    // instead of converting.
    if (*size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    DWORD wide_size = sizeof wide_name / sizeof wide_name[0];
    if (!GetUserNameW(wide_name, &wide_size))
        return FALSE;

    // UTF-8 has no best fit to avoid, and takes neither the flag nor a
    // default character.
    bool utf8 = GetACP() == CP_UTF8;
    int written = WideCharToMultiByte(CP_ACP, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, wide_name, -1,
                                      buffer, static_cast<int>(*size), utf8 ? nullptr : "?",
                                      nullptr);
    if (written == 0)
        return FALSE;
    *size = static_cast<DWORD>(written);
    return TRUE;
}
