// The reason of a failed write to standard output, as the message gives it.
#ifndef WRITE_ERROR_REASON_H
#define WRITE_ERROR_REASON_H

// The text for error, the errno value the write left. The text lives in
// static storage and stays valid until the next call.
const char *write_error_reason(int error);

#endif
