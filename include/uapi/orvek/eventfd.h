// eventfd2 creation flags. Close-on-exec and non-blocking share their
// values with the open flags.
#pragma once

#define EFD_SEMAPHORE 0x1
#define EFD_NONBLOCK 0x800
#define EFD_CLOEXEC 0x80000
