// Position arithmetic of /dev/mem and /dev/port, kept pure for testing.
#pragma once

#include <orvek/errno.h>
#include <orvek/types.h>

// The new position for a seek from `pos`: whence 0 sets, 1 adds, anything
// else is -EINVAL. Positions are unsigned addresses, so a "negative"
// result is valid, except one that, as an unsigned value, lies in the
// top 4095 values: the caller could not tell it from an error code.
static inline loff_t memory_lseek_position(loff_t pos, loff_t offset, int whence)
{
	u64 result;

	switch (whence) {
	case 1:
		result = (u64)pos + (u64)offset;
		break;
	case 0:
		result = (u64)offset;
		break;
	default:
		return -EINVAL;
	}
	if (result > ~(u64)0 - 4095)
		return -EOVERFLOW;
	return (loff_t)result;
}
