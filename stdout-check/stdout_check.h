// The last step of a program whose only output is standard output.
#ifndef STDOUT_CHECK_H
#define STDOUT_CHECK_H

// Flushes standard output and checks that everything written to it arrived.
// Returns EXIT_SUCCESS if so; otherwise writes
// "<program_name>: write error: <reason>" to standard error and returns
// EXIT_FAILURE.
int check_stdout(const char *program_name);

#endif
