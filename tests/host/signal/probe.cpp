// The one place the host tests meet the kernel's signal headers.
#include "probe.h"
#include <orvek/signal.h>
#include "../../../arch/x86/kernel/fpu/signal_image.h"

static_assert((int)P_SIL_SYS == (int)SIL_SYS);
static_assert(sizeof(kernel_siginfo_t) == P_KINFO_SIZE);
static_assert(sizeof(struct compat_siginfo) == P_INFO_SIZE);

int probe_siginfo_layout(unsigned int sig, int code)
{
	return siginfo_layout(sig, code);
}

bool probe_known_layout(unsigned int sig, int code)
{
	return known_siginfo_layout(sig, code);
}

bool probe_expansion_clear(const uint8_t *expansion)
{
	return siginfo_expansion_clear(expansion);
}

void probe_to32(const uint8_t *kinfo, uint8_t *c32)
{
	kernel_siginfo_t k;
	struct compat_siginfo c;
	__builtin_memcpy(&k, kinfo, sizeof(k));
	copy_siginfo_to_external32(&c, &k);
	__builtin_memcpy(c32, &c, sizeof(c));
}

void probe_from32(const uint8_t *c32, uint8_t *kinfo)
{
	kernel_siginfo_t k;
	struct compat_siginfo c;
	__builtin_memcpy(&c, c32, sizeof(c));
	post_copy_siginfo_from_user32(&k, &c);
	__builtin_memcpy(kinfo, &k, sizeof(k));
}

static sigset_t set_of(uint64_t v)
{
	sigset_t s;
	s.sig[0] = v;
	return s;
}

uint64_t probe_set_add(uint64_t set, int sig)
{
	sigset_t s = set_of(set);
	sigaddset(&s, sig);
	return s.sig[0];
}

uint64_t probe_set_del(uint64_t set, int sig)
{
	sigset_t s = set_of(set);
	sigdelset(&s, sig);
	return s.sig[0];
}

bool probe_set_has(uint64_t set, int sig)
{
	sigset_t s = set_of(set);
	return sigismember(&s, sig);
}

uint64_t probe_set_or(uint64_t a, uint64_t b)
{
	sigset_t x = set_of(a), y = set_of(b), r;
	sigorsets(&r, &x, &y);
	return r.sig[0];
}

uint64_t probe_set_and(uint64_t a, uint64_t b)
{
	sigset_t x = set_of(a), y = set_of(b), r;
	sigandsets(&r, &x, &y);
	return r.sig[0];
}

uint64_t probe_set_andn(uint64_t a, uint64_t b)
{
	sigset_t x = set_of(a), y = set_of(b), r;
	sigandnsets(&r, &x, &y);
	return r.sig[0];
}

uint64_t probe_set_not(uint64_t a)
{
	sigset_t x = set_of(a);
	signotset(&x);
	return x.sig[0];
}

uint64_t probe_set_without_kernel_only(uint64_t a)
{
	sigset_t x = set_of(a);
	sigdelsetmask(&x, SIG_KERNEL_ONLY_MASK);
	return x.sig[0];
}

bool probe_class(int sig, int which)
{
	switch (which) {
	case P_CLASS_ONLY: return sig_kernel_only(sig);
	case P_CLASS_STOP: return sig_kernel_stop(sig);
	case P_CLASS_IGNORE: return sig_kernel_ignore(sig);
	default: return sig_kernel_coredump(sig);
	}
}

bool probe_valid_signal(unsigned long sig)
{
	return valid_signal(sig);
}

void probe_finish_image(uint8_t *image, uint32_t user_size, uint64_t features, uint32_t extra, bool xsave)
{
	fpu_sig_finish_image(image, user_size, features, extra, xsave);
}

uint64_t probe_image_features(const uint8_t *sw48, uint32_t magic2, uint32_t user_size, uint64_t features)
{
	struct _fpx_sw_bytes sw;
	__builtin_memcpy(&sw, sw48, sizeof(sw));
	return fpu_sig_image_features(&sw, magic2, user_size, features);
}

bool probe_mxcsr_valid(uint32_t mxcsr, uint32_t mask)
{
	struct fxregs_state fx = {};
	fx.mxcsr = mxcsr;
	return fpu_sig_mxcsr_valid(&fx, mask);
}

void probe_ia32_header(uint8_t *header112, const uint8_t *env108, uint16_t swd)
{
	struct user_i387_ia32_struct env;
	static_assert(sizeof(env) == 108);
	__builtin_memcpy(&env, env108, sizeof(env));
	fpu_sig_fill_ia32_header(header112, &env, swd);
}
