// Plain-typed access to the signal code under test. The kernel's signal
// records share names with the C library's (sigset_t, siginfo_t, SIG*),
// so only probe.cpp sees the kernel headers and the tests see these.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum {
	P_SIL_KILL,
	P_SIL_TIMER,
	P_SIL_POLL,
	P_SIL_FAULT,
	P_SIL_FAULT_TRAPNO,
	P_SIL_FAULT_MCEERR,
	P_SIL_FAULT_BNDERR,
	P_SIL_FAULT_PKUERR,
	P_SIL_FAULT_PERF_EVENT,
	P_SIL_CHLD,
	P_SIL_RT,
	P_SIL_SYS,
};

enum { P_CLASS_ONLY, P_CLASS_STOP, P_CLASS_IGNORE, P_CLASS_CORE };

constexpr size_t P_KINFO_SIZE = 48;
constexpr size_t P_INFO_SIZE = 128;

int probe_siginfo_layout(unsigned int sig, int code);
bool probe_known_layout(unsigned int sig, int code);
bool probe_expansion_clear(const uint8_t *expansion);
// The 48-byte kernel record to and from the 128-byte 32-bit record.
void probe_to32(const uint8_t *kinfo, uint8_t *c32);
void probe_from32(const uint8_t *c32, uint8_t *kinfo);

uint64_t probe_set_add(uint64_t set, int sig);
uint64_t probe_set_del(uint64_t set, int sig);
bool probe_set_has(uint64_t set, int sig);
uint64_t probe_set_or(uint64_t a, uint64_t b);
uint64_t probe_set_and(uint64_t a, uint64_t b);
uint64_t probe_set_andn(uint64_t a, uint64_t b);
uint64_t probe_set_not(uint64_t a);
uint64_t probe_set_without_kernel_only(uint64_t a);
bool probe_class(int sig, int which);
bool probe_valid_signal(unsigned long sig);

void probe_finish_image(uint8_t *image, uint32_t user_size, uint64_t features, uint32_t extra, bool xsave);
// sw48: the 48 software bytes as they lie at image offset 464.
uint64_t probe_image_features(const uint8_t *sw48, uint32_t magic2, uint32_t user_size, uint64_t features);
bool probe_mxcsr_valid(uint32_t mxcsr, uint32_t mask);
// env108: the old x87 form; header112 receives the 32-bit legacy header.
void probe_ia32_header(uint8_t *header112, const uint8_t *env108, uint16_t swd);
