// Runs a program's main routine with its standard streams captured, for the
// tests of the listing loops.
#ifndef CAPTURE_OUTPUT_H
#define CAPTURE_OUTPUT_H

#include <string>

struct captured_output {
    int status;
    std::string out;
    std::string err;
};

// Calls routine(0, nullptr, nullptr) with standard output and standard
// error sent to files. The files are opened in binary mode, so a Windows
// build's lines end in "\n" as they do on POSIX.
captured_output capture_output(int (*routine)(int, char **, char **));

#endif
