// Flags of close_range(2).
#pragma once

#define CR_UNSHARE 0x2U		// work on a private copy of a shared table
#define CR_SET_CLOEXEC 0x4U	// mark the range close-on-exec instead of closing it
