// Output errors are checked once, at the end, rather than after each printf:
// the stream's error flag remembers a failed write until then. The flush
// result and the flag are both checked, as some runtimes (msvcrt) set the
// flag without failing the flush.
#include "stdout_check.h"

#include "write_error_reason.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int check_stdout(const char *program_name)
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return EXIT_SUCCESS;

    int reason = errno;
    if (reason != 0)
        std::fprintf(stderr, "%s: write error: %s\n", program_name, write_error_reason(reason));
    else
        std::fprintf(stderr, "%s: write error\n", program_name);
    return EXIT_FAILURE;
}
