// The current-user database over the real Windows calls (or the stand-in).
// The enumeration hands its one record out once per run, so every test here
// runs in a process of its own (see tests/CMakeLists.txt).
#include "user_database.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// value null: the variable is unset.
void set_variable(const char *name, const char *value)
{
#ifdef _WIN32
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

struct environment {
    const char *home;
    const char *shell;
    const char *comspec;
};

void expect_home_and_shell(const environment &env, const char *home, const char *shell)
{
#ifdef _WIN32
    if ((env.home && !*env.home) || (env.shell && !*env.shell) || (env.comspec && !*env.comspec))
        GTEST_SKIP() << "the Windows runtime cannot set a variable to the empty string; "
                        "the end-to-end test passes empty variables in from outside";
#endif
    set_variable("HOME", env.home);
    set_variable("SHELL", env.shell);
    set_variable("COMSPEC", env.comspec);

    const user_record *user = next_user();
    ASSERT_NE(user, nullptr);
    EXPECT_STREQ(user->home, home);
    EXPECT_STREQ(user->shell, shell);
}

TEST(UserDatabase, HandsOutOneRecordOfTheCurrentUser)
{
    const user_record *user = next_user();
    ASSERT_NE(user, nullptr);
    ASSERT_NE(user->name, nullptr);
    EXPECT_GT(std::strlen(user->name), 0u);
    EXPECT_EQ(user->comment, user->name) << "name and comment share the logon-name buffer";
    EXPECT_STREQ(user->password, "");
    EXPECT_EQ(user->user_id, 0);
    EXPECT_EQ(user->group_id, 0);

    std::string name = user->name;
    EXPECT_EQ(next_user(), nullptr);
    EXPECT_EQ(next_user(), nullptr);
    end_users();
    EXPECT_EQ(next_user(), nullptr);
    EXPECT_EQ(name, user->name) << "the end of the enumeration leaves the record alone";
}

TEST(UserDatabase, DefaultsWithNothingSet)
{
    expect_home_and_shell({nullptr, nullptr, nullptr}, "C:/", "sh");
}

TEST(UserDatabase, ComspecOnlyWithoutShell)
{
    expect_home_and_shell({"D:/users/alice", nullptr, "C:\\WINDOWS\\system32\\cmd.exe"},
                          "D:/users/alice", "C:\\WINDOWS\\system32\\cmd.exe");
}

TEST(UserDatabase, ShellWinsOverComspec)
{
    expect_home_and_shell({"/home/alice", "/bin/bash", "C:\\WINDOWS\\system32\\cmd.exe"},
                          "/home/alice", "/bin/bash");
}

TEST(UserDatabase, EmptyValuesCountAsSet)
{
    expect_home_and_shell({"", "", "C:\\WINDOWS\\system32\\cmd.exe"}, "", "");
}

TEST(UserDatabase, LogonNameLeavesErrnoAloneOnSuccess)
{
    errno = EDOM;
    ASSERT_NE(logon_name(), nullptr);
    EXPECT_EQ(errno, EDOM);
}

}
