// Windows error codes to errno values, after the table the Microsoft C
// runtime uses for its own calls. The errno names decide: their numbers are
// whatever the runtime this is built against gives them.
#include "error_map.h"

#include <cerrno>

namespace {

struct code_range {
    std::int32_t first;
    std::int32_t last;
    int error;
};

}

static const code_range system_errors[] = {
    {2, 3, ENOENT},       // ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND
    {15, 15, ENOENT},     // ERROR_INVALID_DRIVE
    {18, 18, ENOENT},     // ERROR_NO_MORE_FILES
    {53, 53, ENOENT},     // ERROR_BAD_NETPATH
    {67, 67, ENOENT},     // ERROR_BAD_NET_NAME
    {161, 161, ENOENT},   // ERROR_BAD_PATHNAME
    {206, 206, ENOENT},   // ERROR_FILENAME_EXCED_RANGE
    {1237, 1237, EINTR},  // ERROR_RETRY
    {1117, 1117, EIO},    // ERROR_IO_DEVICE
    {10, 10, E2BIG},      // ERROR_BAD_ENVIRONMENT
    {11, 11, ENOEXEC},    // ERROR_BAD_FORMAT
    {188, 202, ENOEXEC},  // ERROR_INVALID_STARTING_CODESEG .. ERROR_INFLOOP_IN_RELOC_CHAIN
    {6, 6, EBADF},        // ERROR_INVALID_HANDLE
    {114, 114, EBADF},    // ERROR_INVALID_TARGET_HANDLE
    {130, 130, EBADF},    // ERROR_DIRECT_ACCESS_HANDLE
    {128, 129, ECHILD},   // ERROR_WAIT_NO_CHILDREN, ERROR_CHILD_NOT_COMPLETE
    {89, 89, EAGAIN},     // ERROR_NO_PROC_SLOTS
    {164, 164, EAGAIN},   // ERROR_MAX_THRDS_REACHED
    {215, 215, EAGAIN},   // ERROR_NESTING_NOT_ALLOWED
    {7, 9, ENOMEM},       // ERROR_ARENA_TRASHED, ERROR_NOT_ENOUGH_MEMORY, ERROR_INVALID_BLOCK
    {14, 14, ENOMEM},     // ERROR_OUTOFMEMORY
    {1816, 1816, ENOMEM}, // ERROR_NOT_ENOUGH_QUOTA
    {5, 5, EACCES},       // ERROR_ACCESS_DENIED
    {16, 16, EACCES},     // ERROR_CURRENT_DIRECTORY
    {19, 20, EACCES},     // ERROR_WRITE_PROTECT, ERROR_BAD_UNIT
    {22, 34, EACCES},     // ERROR_BAD_COMMAND .. ERROR_WRONG_DISK
    {36, 36, EACCES},     // ERROR_SHARING_BUFFER_EXCEEDED
    {65, 65, EACCES},     // ERROR_NETWORK_ACCESS_DENIED
    {82, 83, EACCES},     // ERROR_CANNOT_MAKE, ERROR_FAIL_I24
    {108, 108, EACCES},   // ERROR_DRIVE_LOCKED
    {132, 132, EACCES},   // ERROR_SEEK_ON_DEVICE
    {158, 158, EACCES},   // ERROR_NOT_LOCKED
    {167, 167, EACCES},   // ERROR_LOCK_FAILED
    {21, 21, EBUSY},      // ERROR_NOT_READY
    {170, 170, EBUSY},    // ERROR_BUSY
    {80, 80, EEXIST},     // ERROR_FILE_EXISTS
    {183, 183, EEXIST},   // ERROR_ALREADY_EXISTS
    {17, 17, EXDEV},      // ERROR_NOT_SAME_DEVICE
    {1200, 1200, ENODEV}, // ERROR_BAD_DEVICE
    {4, 4, EMFILE},       // ERROR_TOO_MANY_OPEN_FILES
    {112, 112, ENOSPC},   // ERROR_DISK_FULL
    {109, 109, EPIPE},    // ERROR_BROKEN_PIPE
    {1131, 1131, EDEADLK},  // ERROR_POSSIBLE_DEADLOCK
    {145, 145, ENOTEMPTY}, // ERROR_DIR_NOT_EMPTY
};

int map_system_error(std::int32_t code)
{
    for (const code_range &range : system_errors)
        if (code >= range.first && code <= range.last)
            return range.error;
    return EINVAL;
}
