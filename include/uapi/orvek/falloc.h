// Mode bits of fallocate(2).
#pragma once

#define FA_KEEP_SIZE 0x01 // allocate without changing the size
#define FA_PUNCH_HOLE 0x02 // deallocate the range (with FA_KEEP_SIZE)
