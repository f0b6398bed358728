// The reason of a failed write: the runtime's own text for errno.
#include "write_error_reason.h"

#include <cstring>

const char *write_error_reason(int error)
{
    return std::strerror(error);
}
