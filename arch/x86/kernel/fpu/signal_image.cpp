// The processor-independent rules of a signal frame's FP area.
#include "signal_image.h"

static_assert(sizeof(struct user_i387_ia32_struct) + 4 == FP_IA32_HEADER_SIZE);

extern "C" void fpu_sig_fill_sw_bytes(struct _fpx_sw_bytes *sw, u32 user_size, u64 user_xfeatures,
				      u32 extra_header)
{
	__builtin_memset(sw, 0, sizeof(*sw));
	sw->magic1 = FP_XSTATE_MAGIC1;
	sw->extended_size = user_size + FP_XSTATE_MAGIC2_SIZE + extra_header;
	sw->xfeatures = user_xfeatures;
	sw->xstate_size = user_size;
}

extern "C" void fpu_sig_finish_image(u8 *image, u32 user_size, u64 user_xfeatures, u32 extra_header, bool xsave)
{
	struct _fpx_sw_bytes sw;
	u32 magic2 = FP_XSTATE_MAGIC2;
	u64 hdr;

	fpu_sig_fill_sw_bytes(&sw, user_size, user_xfeatures, extra_header);
	__builtin_memcpy(image + FP_SW_BYTES_OFFSET, &sw, sizeof(sw));
	if (!xsave)
		return;
	__builtin_memcpy(image + user_size, &magic2, sizeof(magic2));
	// A program that edits only the legacy area still gets x87 and SSE
	// back.
	__builtin_memcpy(&hdr, image + XSAVE_HDR_OFFSET, sizeof(hdr));
	hdr |= XFEATURE_MASK_FPSSE;
	__builtin_memcpy(image + XSAVE_HDR_OFFSET, &hdr, sizeof(hdr));
}

extern "C" u64 fpu_sig_image_features(const struct _fpx_sw_bytes *sw, u32 magic2, u32 user_size,
				      u64 user_xfeatures)
{
	const u32 min_size = FXSAVE_SIZE + XSAVE_HDR_SIZE;

	if (sw->magic1 != FP_XSTATE_MAGIC1 || sw->xstate_size < min_size || sw->xstate_size > user_size ||
	    sw->xstate_size > sw->extended_size || magic2 != FP_XSTATE_MAGIC2)
		return XFEATURE_MASK_FPSSE;
	return sw->xfeatures & user_xfeatures;
}

extern "C" bool fpu_sig_mxcsr_valid(const struct fxregs_state *fx, u32 mxcsr_mask)
{
	return !(fx->mxcsr & ~mxcsr_mask);
}

extern "C" void fpu_sig_fill_ia32_header(u8 *header, const struct user_i387_ia32_struct *env, u16 fxsave_swd)
{
	const u16 magic = 0x0000;

	__builtin_memcpy(header, env, sizeof(*env));
	__builtin_memcpy(header + 108, &fxsave_swd, sizeof(fxsave_swd));
	__builtin_memcpy(header + 110, &magic, sizeof(magic));
}
