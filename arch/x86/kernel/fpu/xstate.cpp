// XSAVE discovery at boot and the per-CPU XSAVE set-up. Any inconsistency
// either warns and goes on or falls back to FXSAVE-only operation; the
// system never stops for an XSAVE problem.
#include <arch/fpu.h>
#include <arch/processor.h>
#include <orvek/bug.h>
#include <orvek/init.h>
#include <orvek/irqflags.h>
#include <orvek/printk.h>
#include <orvek/string.h>

#define MSR_IA32_XSS 0xda0
#define MSR_IA32_XFD 0x1c4

struct fpu_state_config fpu_kernel_cfg, fpu_user_cfg;
struct fpstate init_fpstate;

// Written once at boot.
static struct xstate_layout xstate;
static struct fpu_cpu_caps fpu_caps;
static bool xsave_enabled;
static bool xsave_compacted;

static void cpuid_d(u32 sub, u32 *a, u32 *b, u32 *c, u32 *d)
{
	cpuid_count(0xd, sub, a, b, c, d);
}

static void fpu_read_caps(struct fpu_cpu_caps *c)
{
	u32 a, b, cx, d;
	*c = {};
	cpuid(0, &a, &b, &cx, &d);
	c->max_leaf = a;
	cpuid(1, &a, &b, &cx, &d);
	c->fpu = d & (1u << 0);
	c->fxsr = d & (1u << 24);
	c->sse = d & (1u << 25);
	c->xsave = cx & (1u << 26);
	c->avx = cx & (1u << 28);
	if (c->max_leaf >= 7) {
		cpuid_count(7, 0, &a, &b, &cx, &d);
		c->mpx = b & (1u << 14);
		c->avx512f = b & (1u << 16);
		c->intel_pt = b & (1u << 25);
		c->pku = cx & (1u << 3);
		c->enqcmd = cx & (1u << 29);
		c->arch_lbr = d & (1u << 19);
		c->amx_tile = d & (1u << 24);
	}
	if (c->max_leaf >= 0xd && c->xsave) {
		cpuid_count(0xd, 1, &a, &b, &cx, &d);
		c->xsaveopt = a & (1u << 0);
		c->xsavec = a & (1u << 1);
		c->xsaves = a & (1u << 3);
		c->xfd = a & (1u << 4);
	}
}

static inline void xsetbv(u32 index, u64 value)
{
	asm volatile("xsetbv" : : "a"((u32)value), "d"((u32)(value >> 32)), "c"(index) : "memory");
}

extern "C" void fpu__init_cpu_xstate(void)
{
	if (!xsave_enabled || !fpu_kernel_cfg.max_features)
		return;
	unsigned long flags;
	local_irq_save(flags);
	cr4_set_bits(X86_CR4_OSXSAVE);
	local_irq_restore(flags);
	if (fpu_caps.xfd)
		wrmsrl(MSR_IA32_XFD, init_fpstate.xfd);
	xsetbv(0, fpu_user_cfg.max_features);
	if (fpu_caps.xsaves) {
		u64 xss = fpu_kernel_cfg.max_features & XFEATURE_MASK_SUPERVISOR_SUPPORTED;
		if (fpu_caps.arch_lbr)
			xss |= fpu_kernel_cfg.independent_features;
		wrmsrl(MSR_IA32_XSS, xss);
	}
}

static void print_xstate_features(void)
{
	static const int printed[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 17, 18};
	for (int nr : printed)
		if (fpu_kernel_cfg.max_features & (1ULL << nr))
			printk(KERN_INFO "x86/fpu: Supporting XSAVE feature 0x%03llx: '%s'\n", 1ULL << nr,
			       xfeature_names[nr]);
}

static void dump_xstate_cpuid(void)
{
	static bool dumped;
	if (dumped)
		return;
	dumped = true;
	for (u32 i = 0; i <= 28; i++) {
		u32 a, b, c, d;
		cpuid_d(i, &a, &b, &c, &d);
		printk(KERN_WARNING "CPUID[%02x, %02x]: eax=%08x ebx=%08x ecx=%08x edx=%08x\n", 0xd, i, a, b, c, d);
	}
}

// Fills the offset, size and flag tables; false when the standard
// offsets are out of order.
static void setup_xstate_layout(void)
{
	xstate.offsets[0] = 0;
	xstate.sizes[0] = 160;
	xstate.offsets[1] = 160;
	xstate.sizes[1] = 256;
	u32 last = FXSAVE_SIZE + XSAVE_HDR_SIZE;
	for (int i = 2; i < XFEATURE_MAX; i++) {
		if (!(fpu_kernel_cfg.max_features & (1ULL << i)))
			continue;
		u32 a, b, c, d;
		cpuid_d(i, &a, &b, &c, &d);
		xstate.sizes[i] = a;
		xstate.flags[i] = c;
		if (c & 1)
			continue;
		xstate.offsets[i] = b;
		if (b < last)
			WARN_ONCE(1, "x86/fpu: misordered xstate at %d\n", last);
		last = b;
	}
}

// False disables XSAVE: a component without a known layout, a supervisor
// component without XSAVES, or a total size that does not add up.
static bool check_xstate_against_struct(u32 kernel_size)
{
	for (int i = 2; i < XFEATURE_MAX; i++) {
		if (!(fpu_kernel_cfg.max_features & (1ULL << i)))
			continue;
		int expect = xfeature_expected_size(i);
		if (expect < 0) {
			printk(KERN_WARNING "XSAVE consistency problem: No structure for xstate: %d\n", i);
			dump_xstate_cpuid();
			return false;
		}
		if ((xstate.flags[i] & 1) && !fpu_caps.xsaves) {
			printk(KERN_WARNING
			       "XSAVE consistency problem: Got supervisor feature %d, but XSAVES not advertised\n", i);
			dump_xstate_cpuid();
			return false;
		}
		if (expect && (u32)expect != xstate.sizes[i]) {
			WARN_ONCE(1, "XFEATURE %d: struct is %d bytes, cpu state %u bytes\n", i, expect, xstate.sizes[i]);
			dump_xstate_cpuid();
		}
	}
	u32 size = xstate_calculate_size(&xstate, fpu_kernel_cfg.max_features, xsave_compacted);
	if (size != kernel_size) {
		printk(KERN_WARNING "XSAVE consistency problem: size %u != kernel_size %u\n", size, kernel_size);
		dump_xstate_cpuid();
		return false;
	}
	return true;
}

static void fpu__init_disable_system_xstate(unsigned int legacy_size)
{
	fpu_kernel_cfg.max_features = 0;
	cr4_clear_bits(X86_CR4_OSXSAVE);
	xsave_enabled = false;
	fpu_kernel_cfg.max_size = legacy_size;
	fpu_kernel_cfg.default_size = legacy_size;
	fpu_user_cfg.max_size = legacy_size;
	fpu_user_cfg.default_size = legacy_size;
	init_fpstate.xfd = 0;
}

static inline void os_xrstor_booting(struct xregs_state *xs, u64 mask)
{
	u32 lo = (u32)mask, hi = (u32)(mask >> 32);
	if (fpu_caps.xsaves)
		asm volatile("xrstors64 %0" : : "m"(*xs), "a"(lo), "d"(hi) : "memory");
	else
		asm volatile("xrstor64 %0" : : "m"(*xs), "a"(lo), "d"(hi) : "memory");
}

// The initial image: every component in its initial state, the legacy
// area as the processor reports it after a restore from an empty header.
static void setup_init_fpu_buf(void)
{
	if (xsave_compacted)
		init_fpstate.regs.xsave.header.xcomp_bv = XCOMP_BV_COMPACTED_FORMAT | fpu_kernel_cfg.max_features;
	os_xrstor_booting(&init_fpstate.regs.xsave, fpu_kernel_cfg.max_features & XFEATURE_MASK_FPSTATE);
	asm volatile("fxsaveq %0" : "=m"(init_fpstate.regs.fxsave));
}

extern "C" void __init fpu__init_system_xstate(unsigned int legacy_size)
{
	fpu_read_caps(&fpu_caps);
	if (!fpu_caps.xsave) {
		printk(KERN_INFO "x86/fpu: x87 FPU will use %s\n", "FXSAVE");
		return;
	}
	if (fpu_caps.max_leaf < 0xd) {
		WARN_ON_ONCE(1);
		return;
	}

	u32 a, b, c, d;
	cpuid_d(0, &a, &b, &c, &d);
	u64 max = ((u64)d << 32) | a;
	cpuid_d(1, &a, &b, &c, &d);
	max |= ((u64)d << 32) | c;
	u64 orig = max;
	if ((max & XFEATURE_MASK_FPSSE) != XFEATURE_MASK_FPSSE) {
		printk(KERN_ERR "x86/fpu: FP/SSE not present amongst the CPU's xstate features: 0x%llx.\n", max);
		fpu__init_disable_system_xstate(legacy_size);
		return;
	}
	fpu_kernel_cfg.independent_features = max & XFEATURE_MASK_INDEPENDENT;
	max = xstate_filter_features(max, &fpu_caps);

	fpu_kernel_cfg.max_features = max;
	fpu_user_cfg.max_features = max & XFEATURE_MASK_USER_SUPPORTED;
	fpu_kernel_cfg.default_features = max & ~XFEATURE_MASK_USER_DYNAMIC;
	fpu_user_cfg.default_features = max & XFEATURE_MASK_USER_DEFAULT;
	init_fpstate.xfd = max & XFEATURE_MASK_USER_DYNAMIC;

	xsave_compacted = fpu_caps.xsavec || fpu_caps.xsaves;
	xsave_enabled = true;
	fpu__init_cpu_xstate();
	setup_xstate_layout();

	cpuid_d(0, &a, &b, &c, &d);
	u32 user_size = b;
	u32 kernel_size = user_size;
	if (xsave_compacted) {
		cpuid_d(1, &a, &b, &c, &d);
		kernel_size = b;
	}
	if (!check_xstate_against_struct(kernel_size)) {
		fpu__init_disable_system_xstate(legacy_size);
		return;
	}

	fpu_kernel_cfg.max_size = kernel_size;
	fpu_user_cfg.max_size = user_size;
	fpu_kernel_cfg.default_size =
		xstate_calculate_size(&xstate, fpu_kernel_cfg.default_features, xsave_compacted);
	fpu_user_cfg.default_size = xstate_calculate_size(&xstate, fpu_user_cfg.default_features, false);
	init_fpstate.size = fpu_kernel_cfg.default_size;
	init_fpstate.xfeatures = fpu_kernel_cfg.default_features;
	if (init_fpstate.size > sizeof(init_fpstate.regs)) {
		printk(KERN_WARNING "x86/fpu: init_fpstate buffer too small (%zu < %d), disabling XSAVE\n",
		       sizeof(init_fpstate.regs), (int)init_fpstate.size);
		fpu__init_disable_system_xstate(legacy_size);
		return;
	}

	print_xstate_features();
	setup_init_fpu_buf();

	// Re-read what the processor offers: a change during set-up means
	// something else touched the state under us.
	cpuid_d(0, &a, &b, &c, &d);
	u64 now = ((u64)d << 32) | a;
	cpuid_d(1, &a, &b, &c, &d);
	now |= ((u64)d << 32) | c;
	if (now != orig) {
		printk(KERN_ERR "x86/fpu: xfeatures modified from 0x%016llx to 0x%016llx during init, disabling XSAVE\n",
		       orig, now);
		fpu__init_disable_system_xstate(legacy_size);
		return;
	}

	for (int i = 2; i < XFEATURE_MAX; i++) {
		if (!(fpu_kernel_cfg.max_features & (1ULL << i)))
			continue;
		u32 off = xsave_compacted ? xstate_compacted_offset(&xstate, fpu_kernel_cfg.max_features, i)
					  : xstate.offsets[i];
		printk(KERN_INFO "x86/fpu: xstate_offset[%d]: %4u, xstate_sizes[%d]: %4u\n", i, off, i,
		       xstate.sizes[i]);
	}
	printk(KERN_INFO "x86/fpu: Enabled xstate features 0x%llx, context size is %d bytes, using '%s' format.\n",
	       fpu_kernel_cfg.max_features, (int)fpu_kernel_cfg.max_size, xsave_compacted ? "compacted" : "standard");
}

extern "C" int cpu_has_xfeatures(u64 xfeatures_needed, const char **feature_name)
{
	u64 missing = xfeatures_needed & ~fpu_kernel_cfg.max_features;
	if (feature_name) {
		u64 which = missing ? missing : xfeatures_needed;
		int nr = which ? 63 - __builtin_clzll(which) : 0;
		*feature_name = xfeature_names[nr < XFEATURE_MAX ? nr : XFEATURE_MAX];
	}
	return missing ? 0 : 1;
}

extern "C" void *get_xsave_addr(struct xregs_state *xsave, int nr)
{
	if (!xsave_enabled)
		return nullptr;
	if (WARN_ON_ONCE(nr < 0 || nr >= XFEATURE_MAX || !(fpu_kernel_cfg.max_features & (1ULL << nr))))
		return nullptr;
	if (!(xsave->header.xfeatures & (1ULL << nr)))
		return nullptr;
	if (xsave_compacted) {
		if (WARN_ON_ONCE(!(xsave->header.xcomp_bv & (1ULL << nr))))
			return nullptr;
		return (u8 *)xsave + xstate_compacted_offset(&xstate, xsave->header.xcomp_bv, nr);
	}
	return (u8 *)xsave + xstate.offsets[nr];
}

// Whether saves use the compacted format (XSAVEC/XSAVES).
extern "C" bool fpu_xsave_compacted(void)
{
	return xsave_compacted;
}

extern "C" bool fpu_xsave_enabled(void)
{
	return xsave_enabled;
}

extern "C" bool fpu_has_xsaves(void)
{
	return fpu_caps.xsaves;
}

extern "C" bool fpu_has_xsavec(void)
{
	return fpu_caps.xsavec;
}

extern "C" bool fpu_has_xsaveopt(void)
{
	return fpu_caps.xsaveopt;
}

extern "C" const struct xstate_layout *fpu_xstate_layout(void)
{
	return &xstate;
}
