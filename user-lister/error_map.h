#ifndef ERROR_MAP_H
#define ERROR_MAP_H

#include <cstdint>

// The errno value for a Windows error code; EINVAL for any code without a
// closer match, negative codes included.
int map_system_error(std::int32_t code);

#endif
