// Sealable shared-memory files created by memfd_create.
#pragma once

#include <orvek/compiler.h>

struct file;

__BEGIN_DECLS
// The F_SEAL_* set of a sealable file, 0 for any other file.
int memfd_file_seals(struct file *file);
__END_DECLS
