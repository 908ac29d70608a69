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

#define O_OPEN_FOR_EXEC 0x20
#define O_NONBLOCK 0x800
#define O_DSYNC 0x1000
#define O_ASYNC_NOTIFY 0x2000
#define O_DIRECT 0x4000
#define O_LARGE_OFFSETS 0x8000
#define O_DIRECTORY 0x10000
#define O_NOFOLLOW 0x20000
#define O_NO_ATIME_UPDATE 0x40000
#define O_CLOEXEC 0x80000
#define O_FILE_SYNC 0x100000
#define O_SYNC (O_FILE_SYNC | O_DSYNC)
#define O_LOCATION_ONLY 0x200000
#define O_UNNAMED_TMP 0x400000
#define O_TMPFILE (O_UNNAMED_TMP | O_DIRECTORY)
#define O_NDELAY O_NONBLOCK

#define AT_REMOVEDIR 0x200
#define AT_SYMLINK_FOLLOW 0x400
#define AT_SKIP_AUTOMOUNT 0x800
#define AT_ALLOW_EMPTY 0x1000
#define AT_SYNC_FORCE 0x2000
#define AT_SYNC_SKIP 0x4000
#define AT_EACCESS 0x200

// lseek whence values.
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
#define SEEK_DATA 3
#define SEEK_HOLE 4

#define F_DUPFD 0
#define F_GETFD 1
#define F_SETFD 2
#define F_GETFL 3
#define F_SETFL 4
#define F_GETLK 5
#define F_SETLK 6
#define F_SETLKW 7
#define F_SETOWN 8
#define F_GETOWN 9
#define F_SETSIG 10
#define F_GETSIG 11
#define F_SETOWN_EX 15
#define F_GETOWN_EX 16
#define F_GETOWNER_UIDS 17
#define F_OFD_GETLK 36
#define F_OFD_SETLK 37
#define F_OFD_SETLKW 38
#define F_DUPFD_CLOEXEC 1030
#define FD_CLOEXEC 1

// fallocate modes.
#define FA_KEEP_SIZE 0x01
#define FA_PUNCH_HOLE 0x02
#define FA_COLLAPSE_RANGE 0x08
#define FA_ZERO_RANGE 0x10
#define FA_INSERT_RANGE 0x20
#define FA_UNSHARE_RANGE 0x40
#define FA_SUPPORTED_MASK (FA_KEEP_SIZE | FA_PUNCH_HOLE | FA_COLLAPSE_RANGE | FA_ZERO_RANGE | FA_INSERT_RANGE | FA_UNSHARE_RANGE)

// access(2) modes.
#define F_OK 0
#define X_OK 1
#define W_OK 2
#define R_OK 4

// File seals (F_ADD_SEALS / F_GET_SEALS of sealable shared-memory files).
#define F_SEAL_SEAL 0x0001
#define F_SEAL_SHRINK 0x0002
#define F_SEAL_GROW 0x0004
#define F_SEAL_WRITE 0x0008
#define F_SEAL_FUTURE_WRITE 0x0010
