// The reason a failed write gives on Windows: msvcrt leaves EINVAL in errno
// for every system error it has no errno for, and the system's error in
// _doserrno.
#include "write_error_reason.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct reason_case {
    const char *description;
    int error;          // errno
    unsigned long code; // _doserrno
    std::string reason;
};

// 233 is the error a write to a pipe without a reader leaves under Wine;
// Windows' text for it differs. 0x20001234 is a code the system has no text
// for, asked right after one it has.
TEST(WriteErrorReason, Table)
{
    const reason_case cases[] = {
        {"EINVAL without a system error", EINVAL, 0, std::strerror(EINVAL)},
        {"a pipe without a reader", EINVAL, 233, "Pipe not connected."},
        {"a system error without a text of its own", EINVAL, 0x20001234, std::strerror(EINVAL)},
        {"another errno keeps the runtime's text", ENOSPC, 112, std::strerror(ENOSPC)},
        {"EBADF keeps the runtime's text", EBADF, 6, std::strerror(EBADF)},
    };
    for (const reason_case &c : cases) {
        SCOPED_TRACE(c.description);
        _doserrno = c.code;
        EXPECT_EQ(std::string(write_error_reason(c.error)), c.reason);
    }
}

// 193's text has an insert (%1): it is given as it stands, not refused.
TEST(WriteErrorReason, TextWithAnInsertComesWhole)
{
    _doserrno = 193;
    std::string reason = write_error_reason(EINVAL);
    EXPECT_NE(reason.find("%1"), std::string::npos) << reason;
    EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
}

}
