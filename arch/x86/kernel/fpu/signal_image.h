// The rules of a signal frame's FP area that need no processor: the
// software bytes written after the image is saved, the test that tells a
// full XSAVE image from an FXSAVE-only one, and the MXCSR check of an
// FXSAVE-only image.
#pragma once

#include <arch/fpu.h>
#include <orvek/compiler.h>
#include <orvek/types.h>
#include <uapi/orvek/signal.h>

// The 32-bit frame's legacy header in front of the image.
#define FP_IA32_HEADER_SIZE 112

__BEGIN_DECLS
// The software bytes of a delivered image of user_size bytes;
// extra_header is the 32-bit legacy header size or 0.
void fpu_sig_fill_sw_bytes(struct _fpx_sw_bytes *sw, u32 user_size, u64 user_xfeatures, u32 extra_header);
// Finishes an image saved at image (user_size bytes, then the second
// magic word): software bytes, second magic and x87/SSE in the header.
void fpu_sig_finish_image(u8 *image, u32 user_size, u64 user_xfeatures, u32 extra_header, bool xsave);
// The features a returned image restores: its own when the software bytes
// describe a full XSAVE image of at most user_size bytes followed by the
// second magic word (magic2 is the word read at xstate_size), else x87
// and SSE only.
u64 fpu_sig_image_features(const struct _fpx_sw_bytes *sw, u32 magic2, u32 user_size, u64 user_xfeatures);
// The 32-bit frame's legacy header: the x87 state in the old 108-byte
// form, then the FXSAVE status word and the magic 0x0000 that says an
// FXSAVE image follows.
void fpu_sig_fill_ia32_header(u8 *header, const struct user_i387_ia32_struct *env, u16 fxsave_swd);
// Whether an FXSAVE-only image's MXCSR holds only supported bits.
bool fpu_sig_mxcsr_valid(const struct fxregs_state *fx, u32 mxcsr_mask);
__END_DECLS
