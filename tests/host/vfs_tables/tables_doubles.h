#pragma once

#include <orvek/types.h>
#include <orvek/uidgid.h>

namespace tables {
// The caller the checks see: its file-system user, one group it is in,
// and its capabilities (a bit per capability number).
void set_caller(uid_t fsuid, gid_t group, u64 caps);
} // namespace tables
