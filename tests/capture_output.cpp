/*
 * Captures what a routine writes to descriptors 1 and 2 by pointing them at scratch files, then
 * restores the saved descriptors and reads the files back before deleting them.
 */
#include "capture_output.h"

#include <cstdio>

// Last: its names are macros on Windows.
#include "descriptors.h"

static const char out_path[] = "capture_output.out";
static const char err_path[] = "capture_output.err";

static std::string read_and_remove(const char *path)
{
    std::string text;
    if (std::FILE *in = std::fopen(path, "rb")) {
        int c;
        while ((c = std::fgetc(in)) != EOF)
            text += static_cast<char>(c);
        std::fclose(in);
    }
    std::remove(path);
    return text;
}

static void redirect(int fd, int to)
{
    dup2(to, fd);
    // Closing to leaves fd as the file's only descriptor.
    close(to);
}

static int create(const char *path)
{
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0600);
}

captured_output capture_output(int (*routine)(int, char **, char **))
{
    // Flushed before each swap, so buffered text reaches the descriptor it was written for rather
    // than the next one.
    std::fflush(stdout);
    std::fflush(stderr);
    int saved_out = dup(1);
    int saved_err = dup(2);
    redirect(1, create(out_path));
    redirect(2, create(err_path));

    captured_output result;
    result.status = routine(0, nullptr, nullptr);

    std::fflush(stdout);
    std::fflush(stderr);
    redirect(1, saved_out);
    redirect(2, saved_err);
    result.out = read_and_remove(out_path);
    result.err = read_and_remove(err_path);
    return result;
}
