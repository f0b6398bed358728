// Every Windows error code the map knows, the neighbours of its ranges and a
// sample of the codes that must fall through to EINVAL.
#include "error_map.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

namespace {

struct mapping {
    std::int32_t code;
    int error;
    const char *error_name;
    int windows_number; // the errno value in the Windows runtime
};

#define ERR(name, windows_number) name, #name, windows_number

const mapping mappings[] = {
    {2, ERR(ENOENT, 2)},    {3, ERR(ENOENT, 2)},     {15, ERR(ENOENT, 2)},
    {18, ERR(ENOENT, 2)},   {53, ERR(ENOENT, 2)},    {67, ERR(ENOENT, 2)},
    {161, ERR(ENOENT, 2)},  {206, ERR(ENOENT, 2)},   {1237, ERR(EINTR, 4)},
    {1117, ERR(EIO, 5)},    {10, ERR(E2BIG, 7)},     {11, ERR(ENOEXEC, 8)},
    {188, ERR(ENOEXEC, 8)}, {195, ERR(ENOEXEC, 8)},  {202, ERR(ENOEXEC, 8)},
    {6, ERR(EBADF, 9)},     {114, ERR(EBADF, 9)},    {130, ERR(EBADF, 9)},
    {128, ERR(ECHILD, 10)}, {129, ERR(ECHILD, 10)},  {89, ERR(EAGAIN, 11)},
    {164, ERR(EAGAIN, 11)}, {215, ERR(EAGAIN, 11)},  {7, ERR(ENOMEM, 12)},
    {8, ERR(ENOMEM, 12)},   {9, ERR(ENOMEM, 12)},    {14, ERR(ENOMEM, 12)},
    {1816, ERR(ENOMEM, 12)}, {5, ERR(EACCES, 13)},   {16, ERR(EACCES, 13)},
    {19, ERR(EACCES, 13)},  {20, ERR(EACCES, 13)},   {22, ERR(EACCES, 13)},
    {28, ERR(EACCES, 13)},  {34, ERR(EACCES, 13)},   {36, ERR(EACCES, 13)},
    {65, ERR(EACCES, 13)},  {82, ERR(EACCES, 13)},   {83, ERR(EACCES, 13)},
    {108, ERR(EACCES, 13)}, {132, ERR(EACCES, 13)},  {158, ERR(EACCES, 13)},
    {167, ERR(EACCES, 13)}, {21, ERR(EBUSY, 16)},    {170, ERR(EBUSY, 16)},
    {80, ERR(EEXIST, 17)},  {183, ERR(EEXIST, 17)},  {17, ERR(EXDEV, 18)},
    {1200, ERR(ENODEV, 19)}, {4, ERR(EMFILE, 24)},   {112, ERR(ENOSPC, 28)},
    {109, ERR(EPIPE, 32)},  {1131, ERR(EDEADLK, 36)}, {145, ERR(ENOTEMPTY, 41)},

    // Not in the table: no error, the holes next to listed codes and ranges,
    // ERROR_INVALID_PARAMETER and ERROR_INSUFFICIENT_BUFFER, codes far out.
    {0, ERR(EINVAL, 22)},    {1, ERR(EINVAL, 22)},    {12, ERR(EINVAL, 22)},
    {13, ERR(EINVAL, 22)},   {35, ERR(EINVAL, 22)},   {37, ERR(EINVAL, 22)},
    {87, ERR(EINVAL, 22)},   {110, ERR(EINVAL, 22)},  {111, ERR(EINVAL, 22)},
    {122, ERR(EINVAL, 22)},  {131, ERR(EINVAL, 22)},  {187, ERR(EINVAL, 22)},
    {203, ERR(EINVAL, 22)},  {1817, ERR(EINVAL, 22)}, {INT32_MAX, ERR(EINVAL, 22)},
    {-1, ERR(EINVAL, 22)},   {INT32_MIN, ERR(EINVAL, 22)},
    {static_cast<std::int32_t>(0x80000002u), ERR(EINVAL, 22)},
};

#undef ERR

TEST(MapSystemError, MapsEveryCodeToItsErrorName)
{
    for (const mapping &m : mappings) {
        SCOPED_TRACE(testing::Message() << "code " << m.code << " -> " << m.error_name);
        EXPECT_EQ(map_system_error(m.code), m.error);
#ifdef _WIN32
        EXPECT_EQ(m.error, m.windows_number) << "the Windows runtime's number for " << m.error_name;
#endif
    }
}

}
