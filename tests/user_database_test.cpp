// The current-user database over the real Windows calls (or the stand-in).
// The enumeration hands its one record out once per run, so every test here
// runs in a process of its own (see tests/CMakeLists.txt).
#include "user_database.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct environment {
    const char *home;
    const char *shell;
    const char *comspec;
};

const char *const variable_names[] = {"HOME", "SHELL", "COMSPEC"};

#ifdef _WIN32
// msvcrt's _putenv takes an empty value as "remove the variable", but its
// getenv reads the _environ array, where an entry "NAME=" is a variable set
// to the empty string. So the variables are put in place with _putenv, and
// the empty ones added to a copy of _environ that stands in for the
// original while the database reads it.
const user_record *next_user_in(const environment &env)
{
    const char *const values[] = {env.home, env.shell, env.comspec};
    std::vector<std::string> empty;
    for (int i = 0; i < 3; ++i) {
        _putenv_s(variable_names[i], values[i] != nullptr ? values[i] : "");
        if (values[i] != nullptr && *values[i] == '\0')
            empty.push_back(std::string(variable_names[i]) + "=");
    }
    std::vector<char *> entries;
    for (char **entry = _environ; *entry != nullptr; ++entry)
        entries.push_back(*entry);
    for (std::string &entry : empty)
        entries.push_back(&entry[0]);
    entries.push_back(nullptr);

    char **original = _environ;
    _environ = entries.data();
    const user_record *user = next_user();
    _environ = original;
    return user;
}
#else
const user_record *next_user_in(const environment &env)
{
    const char *const values[] = {env.home, env.shell, env.comspec};
    for (int i = 0; i < 3; ++i) {
        if (values[i] != nullptr)
            setenv(variable_names[i], values[i], 1);
        else
            unsetenv(variable_names[i]);
    }
    return next_user();
}
#endif

void expect_home_and_shell(const environment &env, const char *home, const char *shell)
{
    const user_record *user = next_user_in(env);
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
