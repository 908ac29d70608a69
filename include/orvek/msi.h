// MSI messages: the address/data pair a device writes to raise an
// interrupt.
#pragma once

#include <orvek/types.h>

struct msi_msg {
	u32 address_lo;
	u32 address_hi;
	u32 data;
};
