// A double of the logon-name query and GetLastError that reports a logon
// name the test chooses, with the size contract of the real call.
#ifndef FAKE_USER_NAME_H
#define FAKE_USER_NAME_H

void set_fake_logon_name(const char *name);

#endif
