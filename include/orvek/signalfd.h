// Signal descriptors: reading one dequeues the reader's pending signals
// that its mask names, as 128-byte records.
#pragma once

#include <orvek/compiler.h>

struct sighand_struct;

__BEGIN_DECLS
// Called as a handler table is freed: pollers still queued on its
// signalfd wait queue are told to drop their entries first.
void signalfd_cleanup(struct sighand_struct *sighand);
__END_DECLS
