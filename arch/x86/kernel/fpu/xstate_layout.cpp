// XSAVE component tables and the arithmetic over them: which components a
// processor may enable, their sizes, and offsets in both save formats.
// No hardware access here; the boot code feeds in what CPUID reports.
#include <arch/fpu.h>
#include <orvek/errno.h>

extern "C" const char *const xfeature_names[XFEATURE_MAX + 1] = {
	"x87 floating point registers",
	"SSE registers",
	"AVX registers",
	"MPX bounds registers",
	"MPX CSR",
	"AVX-512 opmask",
	"AVX-512 Hi256",
	"AVX-512 ZMM_Hi256",
	"Processor Trace (unused)",
	"Protection Keys User registers",
	"PASID state",
	"unknown xstate feature",
	"unknown xstate feature",
	"unknown xstate feature",
	"unknown xstate feature",
	"unknown xstate feature",
	"unknown xstate feature",
	"AMX Tile config",
	"AMX Tile data",
	"unknown xstate feature",
};

// The processor feature each component needs; components 11-16 need one
// no processor has, so they are never enabled.
static bool xfeature_supported(int nr, const struct fpu_cpu_caps *c)
{
	switch (nr) {
	case XFEATURE_FP: return true;
	case XFEATURE_SSE: return c->sse;
	case XFEATURE_YMM: return c->avx;
	case XFEATURE_BNDREGS:
	case XFEATURE_BNDCSR: return c->mpx;
	case XFEATURE_OPMASK:
	case XFEATURE_ZMM_Hi256:
	case XFEATURE_Hi16_ZMM: return c->avx512f;
	case XFEATURE_PT_UNIMPLEMENTED_SO_FAR: return c->intel_pt;
	case XFEATURE_PKRU: return c->pku;
	case XFEATURE_PASID: return c->enqcmd;
	case XFEATURE_XTILE_CFG:
	case XFEATURE_XTILE_DATA: return c->amx_tile;
	default: return false;
	}
}

extern "C" u64 xstate_filter_features(u64 max_features, const struct fpu_cpu_caps *caps)
{
	for (int i = 0; i < XFEATURE_MAX; i++)
		if (!xfeature_supported(i, caps))
			max_features &= ~(1ULL << i);
	if (!caps->xfd)
		max_features &= ~XFEATURE_MASK_USER_DYNAMIC;
	if (caps->xsaves)
		max_features &= XFEATURE_MASK_USER_SUPPORTED | XFEATURE_MASK_SUPERVISOR_SUPPORTED;
	else
		max_features &= XFEATURE_MASK_USER_SUPPORTED;
	return max_features;
}

// The size this kernel expects for each component; -1 for components it
// has no layout for. Tile data is checked against CPUID leaf 0x1d.
extern "C" int xfeature_expected_size(int nr)
{
	static const short sizes[XFEATURE_MAX] = {
		[XFEATURE_FP] = 160, [XFEATURE_SSE] = 256, [XFEATURE_YMM] = 256, [XFEATURE_BNDREGS] = 64,
		[XFEATURE_BNDCSR] = 64, [XFEATURE_OPMASK] = 64, [XFEATURE_ZMM_Hi256] = 512,
		[XFEATURE_Hi16_ZMM] = 1024, [XFEATURE_PT_UNIMPLEMENTED_SO_FAR] = -1, [XFEATURE_PKRU] = 8,
		[XFEATURE_PASID] = 8, [XFEATURE_RSRVD_COMP_11] = -1, [XFEATURE_RSRVD_COMP_12] = -1,
		[XFEATURE_RSRVD_COMP_13] = -1, [XFEATURE_RSRVD_COMP_14] = -1, [XFEATURE_LBR] = -1,
		[XFEATURE_RSRVD_COMP_16] = -1, [XFEATURE_XTILE_CFG] = 64, [XFEATURE_XTILE_DATA] = 0,
	};
	if (nr < 0 || nr >= XFEATURE_MAX)
		return -1;
	return sizes[nr];
}

static inline bool xfeature_is_aligned64(const struct xstate_layout *l, int nr)
{
	return l->flags[nr] & 2;
}

// Components present in xcomp_bv follow one another from byte 576, each
// at the running offset rounded up to 64 when it asks for alignment.
extern "C" u32 xstate_compacted_offset(const struct xstate_layout *l, u64 xcomp_bv, int nr)
{
	if (nr < 2)
		return l->offsets[nr];
	u32 offs = FXSAVE_SIZE + XSAVE_HDR_SIZE;
	for (int i = 2; i < nr; i++) {
		if (!(xcomp_bv & (1ULL << i)))
			continue;
		if (xfeature_is_aligned64(l, i))
			offs = (offs + 63) & ~63U;
		offs += l->sizes[i];
	}
	if (xfeature_is_aligned64(l, nr))
		offs = (offs + 63) & ~63U;
	return offs;
}

extern "C" u32 xstate_calculate_size(const struct xstate_layout *l, u64 xfeatures, bool compacted)
{
	if (!(xfeatures & ~XFEATURE_MASK_FPSSE))
		return FXSAVE_SIZE + XSAVE_HDR_SIZE;
	int top = 63 - __builtin_clzll(xfeatures);
	u32 offset = compacted ? xstate_compacted_offset(l, xfeatures, top) : l->offsets[top];
	return offset + l->sizes[top];
}

// The floating-point si_code for an x87 (trap 16) or SIMD exception.
extern "C" int fpu_exception_code_from(u16 swd, u16 cwd, u32 mxcsr, int trap_nr)
{
	u32 err = trap_nr == 16 ? (u32)(swd & ~cwd) : (mxcsr & ~(mxcsr >> 7));
	if (err & 0x001)
		return 7;  // FPE_FLTINV
	if (err & 0x004)
		return 3;  // FPE_FLTDIV
	if (err & 0x008)
		return 4;  // FPE_FLTOVF
	if (err & 0x012)
		return 5;  // FPE_FLTUND
	if (err & 0x020)
		return 6;  // FPE_FLTRES
	return 0;
}

// A user image's header: only user features of this state, standard
// format, reserved words zero.
extern "C" int xstate_check_uabi_header(const struct xstate_header *hdr, u64 user_xfeatures)
{
	if (hdr->xfeatures & ~user_xfeatures)
		return -EINVAL;
	if (hdr->xcomp_bv)
		return -EINVAL;
	for (u64 r : hdr->reserved)
		if (r)
			return -EINVAL;
	return 0;
}
