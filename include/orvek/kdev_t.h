// Device numbers: a 12-bit major above a 20-bit minor.
#pragma once

#include <orvek/types.h>

#ifndef MINORBITS
#define MINORBITS 20
#define MINORMASK ((1U << MINORBITS) - 1)
#define MAJOR(dev) ((unsigned int)((dev) >> MINORBITS))
#define MINOR(dev) ((unsigned int)((dev) & MINORMASK))
#define MKDEV(ma, mi) (((dev_t)(ma) << MINORBITS) | (mi))
#endif

// Printable "major:minor" of a device number needs at most this many bytes.
#define DEV_T_PRINT_MAX 22
