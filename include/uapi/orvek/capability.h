// The capget and capset records and the capability numbers.
#pragma once

#include <stdint.h>

#define _ORVEK_CAPABILITY_VERSION_1 0x19980330
#define _ORVEK_CAPABILITY_U32S_1 1
#define _ORVEK_CAPABILITY_VERSION_2 0x20071026
#define _ORVEK_CAPABILITY_U32S_2 2
#define _ORVEK_CAPABILITY_VERSION_3 0x20080522
#define _ORVEK_CAPABILITY_U32S_3 2

typedef struct __user_cap_header_struct {
	uint32_t version;
	int32_t pid;
} *cap_user_header_t;

typedef struct __user_cap_data_struct {
	uint32_t effective;
	uint32_t permitted;
	uint32_t inheritable;
} *cap_user_data_t;

#define CAP_CHOWN 0
#define CAP_DAC_OVERRIDE 1
#define CAP_DAC_READ_SEARCH 2
#define CAP_FOWNER 3
#define CAP_FSETID 4
#define CAP_KILL 5
#define CAP_SETGID 6
#define CAP_SETUID 7
#define CAP_SETPCAP 8
#define CAP_ORVEK_IMMUTABLE 9
#define CAP_NET_BIND_SERVICE 10
#define CAP_NET_BROADCAST 11
#define CAP_NET_ADMIN 12
#define CAP_NET_RAW 13
#define CAP_IPC_LOCK 14
#define CAP_IPC_OWNER 15
#define CAP_SYS_MODULE 16
#define CAP_SYS_RAWIO 17
#define CAP_SYS_CHROOT 18
#define CAP_SYS_PTRACE 19
#define CAP_SYS_PACCT 20
#define CAP_SYS_ADMIN 21
#define CAP_SYS_BOOT 22
#define CAP_SYS_NICE 23
#define CAP_SYS_RESOURCE 24
#define CAP_SYS_TIME 25
#define CAP_SYS_TTY_CONFIG 26
#define CAP_MKNOD 27
#define CAP_LEASE 28
#define CAP_AUDIT_WRITE 29
#define CAP_AUDIT_CONTROL 30
#define CAP_SETFCAP 31
#define CAP_MAC_OVERRIDE 32
#define CAP_MAC_ADMIN 33
#define CAP_SYSLOG 34
#define CAP_WAKE_ALARM 35
#define CAP_BLOCK_SUSPEND 36
#define CAP_AUDIT_READ 37
#define CAP_PERFMON 38
#define CAP_BPF 39
#define CAP_CHECKPOINT_RESTORE 40
#define CAP_LAST_CAP CAP_CHECKPOINT_RESTORE

#define cap_valid(x) ((x) >= 0 && (x) <= CAP_LAST_CAP)

// Secure bits (cred->securebits): each rule bit has a lock bit above it.
#define SECURE_NOROOT 0
#define SECURE_NOROOT_LOCKED 1
#define SECURE_NO_SETUID_FIXUP 2
#define SECURE_NO_SETUID_FIXUP_LOCKED 3
#define SECURE_KEEP_CAPS 4
#define SECURE_KEEP_CAPS_LOCKED 5
#define SECURE_NO_CAP_AMBIENT_RAISE 6
#define SECURE_NO_CAP_AMBIENT_RAISE_LOCKED 7
#define issecure_mask(X) (1 << (X))
#define SECURE_ALL_BITS 0x55
#define SECURE_ALL_LOCKS 0xaa

#ifdef __cplusplus
static_assert(sizeof(struct __user_cap_header_struct) == 8, "cap header size");
static_assert(__builtin_offsetof(struct __user_cap_header_struct, pid) == 4, "cap header pid");
static_assert(sizeof(struct __user_cap_data_struct) == 12, "cap data size");
static_assert(__builtin_offsetof(struct __user_cap_data_struct, permitted) == 4, "cap data permitted");
static_assert(__builtin_offsetof(struct __user_cap_data_struct, inheritable) == 8, "cap data inheritable");
#endif
