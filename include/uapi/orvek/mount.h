// Flags of mount(2) and umount(2).
#pragma once

#define MSF_READ_ONLY 0x1UL
#define MSF_NOSUID 0x2UL
#define MSF_NODEV 0x4UL
#define MSF_NOEXEC 0x8UL
#define MSF_SYNCHRONOUS 0x10UL
#define MSF_REMOUNT 0x20UL
#define MSF_MANDLOCK 0x40UL
#define MSF_DIRSYNC 0x80UL
#define MSF_NOSYMFOLLOW 0x100UL
#define MSF_NOATIME 0x400UL
#define MSF_NODIRATIME 0x800UL
#define MSF_BIND 0x1000UL
#define MSF_MOVE 0x2000UL
#define MSF_RECURSIVE 0x4000UL
#define MSF_SILENT 0x8000UL
#define MSF_POSIXACL 0x10000UL
#define MSF_UNBINDABLE 0x20000UL
#define MSF_PRIVATE 0x40000UL
#define MSF_SLAVE 0x80000UL
#define MSF_SHARED 0x100000UL
#define MSF_RELATIME 0x200000UL
#define MSF_I_VERSION 0x800000UL
#define MSF_STRICTATIME 0x1000000UL
#define MSF_LAZYTIME 0x2000000UL
#define MSF_NOUSER 0x80000000UL

// Historical marker in bits 16-31: with it every bit above 15 is dropped.
#define MSF_MGC_VAL 0xC0ED0000UL
#define MSF_MGC_MSK 0xffff0000UL

// Older names used by the start-up code.
#define MS_RDONLY MSF_READ_ONLY
#define MS_SILENT MSF_SILENT
#define MS_MOVE MSF_MOVE

#define UMF_FORCE 0x1
#define UMF_DETACH 0x2
#define UMF_EXPIRE 0x4
#define UMF_NOFOLLOW 0x8
