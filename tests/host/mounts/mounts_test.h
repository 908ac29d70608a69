// Shared fixtures of the mount-layer host tests. Included after the
// system headers and before any kernel header.
#pragma once

#include <string>
#include <vector>

#include "kernel_names.h"
// The C library has its own blkcnt_t.
#define blkcnt_t k_blkcnt_t

struct file;
namespace mounts_test {
// Bytes of a fake user buffer readable before the first unreadable byte;
// _copy_from_user stops there.
void set_user_window(const char *base, size_t readable);
// The file every descriptor lookup finds (none: -EBADF).
void set_fd_file(struct file *file);
// The flags set_close_on_exec was called with, in order.
std::vector<int> &close_on_exec_calls();
} // namespace mounts_test
