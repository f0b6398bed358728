// The logon name's conversion on Windows, over the system's own
// GetUserNameW. Wine takes the name from WINEUSERNAME in the process's
// environment, so the cases set it there; on a system that reports another
// name the cases that need one are skipped.
#include "ansi_user_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct name_case {
    const char *description;
    std::wstring logon;  // the name the system reports
    DWORD capacity;      // the buffer's size as the caller gives it
    BOOL result;
    DWORD last_error;    // on failure
    std::string written; // on success, without its NUL
};

const name_case cases[] = {
    {"a name that fits", L"alice", 16, TRUE, 0, "alice"},
    {"a name that fills the buffer exactly", L"alice", 6, TRUE, 0, "alice"},
    {"no room at all", L"alice", 0, FALSE, ERROR_INSUFFICIENT_BUFFER, ""},
    {"room for a few bytes only", L"alice", 3, FALSE, ERROR_INSUFFICIENT_BUFFER, ""},
    {"room for all but the NUL", L"alice", 5, FALSE, ERROR_INSUFFICIENT_BUFFER, ""},
    {"256 characters: the longest name", std::wstring(256, L'n'), 257, TRUE, 0, std::string(256, 'n')},
    {"257 characters: longer than any logon name", std::wstring(257, L'n'), 257, FALSE,
     ERROR_INSUFFICIENT_BUFFER, ""},
};

// Makes the system report logon; false where it cannot be made to.
bool report_logon_name(const std::wstring &logon)
{
    SetEnvironmentVariableW(L"WINEUSERNAME", logon.c_str());
    WCHAR reported[300];
    DWORD size = sizeof reported / sizeof reported[0];
    return GetUserNameW(reported, &size) && logon == reported;
}

TEST(AnsiUserName, Table)
{
    // The capacity the call is given, then guard bytes that it must leave.
    const char guard = '\x7f';
    static char buffer[257 + 8];
    for (const name_case &c : cases) {
        SCOPED_TRACE(c.description);
        if (!report_logon_name(c.logon))
            GTEST_SKIP() << "the system reports its own logon name here, not one the test sets";
        std::memset(buffer, guard, sizeof buffer);
        DWORD size = c.capacity;
        SetLastError(0);
        BOOL result = ansi_user_name(buffer, &size);
        EXPECT_EQ(result, c.result);
        if (c.result) {
            EXPECT_EQ(std::string(buffer), c.written);
            EXPECT_EQ(size, c.written.size() + 1) << "the size written counts the NUL";
        } else {
            EXPECT_EQ(GetLastError(), c.last_error);
        }
        for (size_t i = c.capacity; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], guard) << "byte " << i << " lies past the capacity of " << c.capacity;
    }
}

}
