// Tests that fail and skip on purpose, so that runner_check_test.sh can see
// that the runner reports both: a runner on which a failing test passes, or
// a skip crashes, would hide every real result.
#include <gtest/gtest.h>

TEST(RunnerCheck, FailsOnPurpose)
{
    ADD_FAILURE() << "this failure is on purpose";
}

TEST(RunnerCheck, SkipsOnPurpose)
{
    GTEST_SKIP() << "this skip is on purpose";
}
