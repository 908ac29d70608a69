// File-open flags and *at() flags of the system-call interface.
#pragma once

#define O_ACCMODE 00000003
#define O_RDONLY 00000000
#define O_WRONLY 00000001
#define O_RDWR 00000002
#define O_CREAT 00000100
#define O_EXCL 00000200
#define O_NOCTTY 00000400
#define O_TRUNC 00001000
#define O_APPEND 00002000
#define O_LARGEFILE 00100000

#define AT_FDCWD (-100)
#define AT_SYMLINK_NOFOLLOW 0x100
