// Personality bits that change what the uname calls report.
#pragma once

// Report a 2.6 release to programs that parse the version.
#define UNAME26 0x0020000
#define PER_ORVEK 0x0000
// The 32-bit personality: uname reports the machine as "i686".
#define PER_ORVEK32 0x0008
#define PER_MASK 0x00ff

#define personality(pers) ((pers) & PER_MASK)
