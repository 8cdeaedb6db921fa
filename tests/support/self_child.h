// A test program that starts itself again as the child a test kills.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starts this test program afresh (not a bare fork of a process that may have threads) with the
// environment plus the `NAME=value` entries in `extra`. The child first closes `close_in_child`,
// the parent's end of a pipe. Answers the child's id, or -1 when no child could be made.
pid_t start_self(const std::vector<std::string>& extra, int close_in_child);
