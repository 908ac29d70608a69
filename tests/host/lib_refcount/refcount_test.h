// Shared by the reference-count tests.
#pragma once

#include <string>

// Re-arms the once-per-kind reports of the saturating reference count.
extern "C" void refcount_reset_warnings(void);
// The processors the per-CPU counter code counts as online.
unsigned int num_online_cpus_for_test();
