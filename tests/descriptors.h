// The runtime's descriptor calls under their POSIX names, for the tests that
// redirect the standard streams: msvcrt spells them with an underscore and
// has O_BINARY, which POSIX does not need.
#ifndef DESCRIPTORS_H
#define DESCRIPTORS_H

#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#define open _open
#else
#include <unistd.h>
#define O_BINARY 0
#endif

#endif
