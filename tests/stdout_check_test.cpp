// The exit check on standard output, over a stream whose error flag a write
// to a read-only descriptor has set. The reason comes from errno as the
// check finds it: a failure that left none gets the message without one.
#include "capture_output.h"
#include "stdout_check.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

// Last: its names are macros on Windows.
#include "descriptors.h"

namespace {

int failed_errno;

// Sets standard output's error flag with a write that cannot arrive, then
// runs the check with errno at failed_errno.
int check_after_failed_write(int, char **, char **)
{
    int saved = dup(1);
    int read_only = open("stdout_check_test.in", O_RDONLY | O_CREAT, 0600);
    dup2(read_only, 1);
    close(read_only);
    std::printf("lost");
    std::fflush(stdout);
    errno = failed_errno;
    int status = check_stdout("prog");
    std::clearerr(stdout);
    dup2(saved, 1);
    close(saved);
    std::remove("stdout_check_test.in");
    return status;
}

int check_after_good_write(int, char **, char **)
{
    std::printf("line\n");
    return check_stdout("prog");
}

TEST(CheckStdout, FailedWriteWithoutErrnoSaysSoWithoutAReason)
{
    failed_errno = 0;
    captured_output result = capture_output(check_after_failed_write);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "prog: write error\n");
}

TEST(CheckStdout, GoodWriteSaysNothing)
{
    captured_output result = capture_output(check_after_good_write);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "line\n");
    EXPECT_EQ(result.err, "");
}

}
