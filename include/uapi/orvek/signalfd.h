// Signal descriptors: creation flags and the 128-byte record a read
// returns for each dequeued signal. Fields a signal does not fill are 0.
#pragma once

#include <stdint.h>
#ifndef __cplusplus
#include <assert.h>
#endif

#define SFD_NONBLOCK 0x800
#define SFD_CLOEXEC 0x80000

struct signalfd_siginfo {
	uint32_t ssi_signo;
	int32_t ssi_errno;
	int32_t ssi_code;
	uint32_t ssi_pid;
	uint32_t ssi_uid;
	int32_t ssi_fd;
	uint32_t ssi_tid;
	uint32_t ssi_band;
	uint32_t ssi_overrun;
	uint32_t ssi_trapno;
	int32_t ssi_status;
	int32_t ssi_int;
	uint64_t ssi_ptr;
	uint64_t ssi_utime;
	uint64_t ssi_stime;
	uint64_t ssi_addr;
	uint16_t ssi_addr_lsb;
	uint16_t __pad2;
	int32_t ssi_syscall;
	uint64_t ssi_call_addr;
	uint32_t ssi_arch;
	uint8_t __pad[28];
};
static_assert(sizeof(struct signalfd_siginfo) == 128, "signalfd_siginfo");
static_assert(__builtin_offsetof(struct signalfd_siginfo, ssi_pid) == 12, "ssi_pid");
static_assert(__builtin_offsetof(struct signalfd_siginfo, ssi_fd) == 20, "ssi_fd");
static_assert(__builtin_offsetof(struct signalfd_siginfo, ssi_status) == 40, "ssi_status");
static_assert(__builtin_offsetof(struct signalfd_siginfo, ssi_ptr) == 48, "ssi_ptr");
static_assert(__builtin_offsetof(struct signalfd_siginfo, ssi_addr) == 72, "ssi_addr");
static_assert(__builtin_offsetof(struct signalfd_siginfo, ssi_addr_lsb) == 80, "ssi_addr_lsb");
static_assert(__builtin_offsetof(struct signalfd_siginfo, ssi_syscall) == 84, "ssi_syscall");
static_assert(__builtin_offsetof(struct signalfd_siginfo, ssi_call_addr) == 88, "ssi_call_addr");
static_assert(__builtin_offsetof(struct signalfd_siginfo, ssi_arch) == 96, "ssi_arch");
static_assert(__builtin_offsetof(struct signalfd_siginfo, __pad) == 100, "__pad");
