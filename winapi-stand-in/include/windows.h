// The few Windows API declarations that acctlist uses, for builds on POSIX
// systems, where winapi_stand_in.cpp implements them.
#ifndef WINAPI_STAND_IN_WINDOWS_H
#define WINAPI_STAND_IN_WINDOWS_H

#include <cstdint>

typedef int BOOL;
typedef std::uint32_t DWORD;
typedef char *LPSTR;
typedef DWORD *LPDWORD;

enum : DWORD {
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_INSUFFICIENT_BUFFER = 122,
    ERROR_NONE_MAPPED = 1332,
};

// The calling thread's last error code.
extern "C" DWORD GetLastError(void);

#endif
