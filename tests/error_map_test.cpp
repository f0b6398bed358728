// The error map against the whole table of Windows error codes: every code
// of every entry, and every other code up to well past the largest listed
// one, together with large and negative codes, must fall through to EINVAL.
// An entry that slips onto a neighbour fails either way.
#include "error_map.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

namespace {

struct mapping {
    std::int32_t first;
    std::int32_t last;
    int error;
    const char *error_name;
    int windows_number; // the errno value in the Windows runtime
};

#define ERR(name, windows_number) name, #name, windows_number

const mapping mappings[] = {
    {2, 3, ERR(ENOENT, 2)},       {15, 15, ERR(ENOENT, 2)},     {18, 18, ERR(ENOENT, 2)},
    {53, 53, ERR(ENOENT, 2)},     {67, 67, ERR(ENOENT, 2)},     {161, 161, ERR(ENOENT, 2)},
    {206, 206, ERR(ENOENT, 2)},   {1237, 1237, ERR(EINTR, 4)},  {1117, 1117, ERR(EIO, 5)},
    {10, 10, ERR(E2BIG, 7)},      {11, 11, ERR(ENOEXEC, 8)},    {188, 202, ERR(ENOEXEC, 8)},
    {6, 6, ERR(EBADF, 9)},        {114, 114, ERR(EBADF, 9)},    {130, 130, ERR(EBADF, 9)},
    {128, 129, ERR(ECHILD, 10)},  {89, 89, ERR(EAGAIN, 11)},    {164, 164, ERR(EAGAIN, 11)},
    {215, 215, ERR(EAGAIN, 11)},  {7, 9, ERR(ENOMEM, 12)},      {14, 14, ERR(ENOMEM, 12)},
    {1816, 1816, ERR(ENOMEM, 12)}, {5, 5, ERR(EACCES, 13)},     {16, 16, ERR(EACCES, 13)},
    {19, 20, ERR(EACCES, 13)},    {22, 34, ERR(EACCES, 13)},    {36, 36, ERR(EACCES, 13)},
    {65, 65, ERR(EACCES, 13)},    {82, 83, ERR(EACCES, 13)},    {108, 108, ERR(EACCES, 13)},
    {132, 132, ERR(EACCES, 13)},  {158, 158, ERR(EACCES, 13)},  {167, 167, ERR(EACCES, 13)},
    {21, 21, ERR(EBUSY, 16)},     {170, 170, ERR(EBUSY, 16)},   {80, 80, ERR(EEXIST, 17)},
    {183, 183, ERR(EEXIST, 17)},  {17, 17, ERR(EXDEV, 18)},     {1200, 1200, ERR(ENODEV, 19)},
    {4, 4, ERR(EMFILE, 24)},      {112, 112, ERR(ENOSPC, 28)},  {109, 109, ERR(EPIPE, 32)},
    {1131, 1131, ERR(EDEADLK, 36)}, {145, 145, ERR(ENOTEMPTY, 41)},
};

// Codes far from the table: the largest, the negative ones (the top bit
// set), and HRESULT-like values.
const std::int32_t far_codes[] = {
    4096, 65535, 1 << 20, INT32_MAX, -1, -2, -1237, INT32_MIN,
    static_cast<std::int32_t>(0x80000002u), static_cast<std::int32_t>(0x80070005u),
};

// Past every listed code, with room for a slip of a digit or two.
const std::int32_t last_checked = 4000;

#undef ERR

const mapping *entry_for(std::int32_t code)
{
    for (const mapping &m : mappings)
        if (code >= m.first && code <= m.last)
            return &m;
    return nullptr;
}

TEST(MapSystemError, MapsEveryListedCodeToItsErrorName)
{
    for (const mapping &m : mappings) {
        for (std::int32_t code = m.first; code <= m.last; ++code) {
            SCOPED_TRACE(testing::Message() << "code " << code << " -> " << m.error_name);
            EXPECT_EQ(map_system_error(code), m.error);
        }
#ifdef _WIN32
        EXPECT_EQ(m.error, m.windows_number) << "the Windows runtime's number for " << m.error_name;
#endif
    }
}

TEST(MapSystemError, EveryOtherCodeIsEinval)
{
    for (std::int32_t code = 0; code <= last_checked; ++code) {
        if (entry_for(code) == nullptr) {
            EXPECT_EQ(map_system_error(code), EINVAL) << "code " << code;
        }
    }
    for (std::int32_t code : far_codes)
        EXPECT_EQ(map_system_error(code), EINVAL) << "code " << code;
#ifdef _WIN32
    EXPECT_EQ(EINVAL, 22) << "the Windows runtime's number for EINVAL";
#endif
}

}
