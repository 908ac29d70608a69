// The FPU register state of tasks and kernel FPU sections, and the XSAVE
// state components and save-area layouts.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct task_struct;

enum xfeature {
	XFEATURE_FP,
	XFEATURE_SSE,
	XFEATURE_YMM,
	XFEATURE_BNDREGS,
	XFEATURE_BNDCSR,
	XFEATURE_OPMASK,
	XFEATURE_ZMM_Hi256,
	XFEATURE_Hi16_ZMM,
	XFEATURE_PT_UNIMPLEMENTED_SO_FAR,
	XFEATURE_PKRU,
	XFEATURE_PASID,
	XFEATURE_RSRVD_COMP_11,
	XFEATURE_RSRVD_COMP_12,
	XFEATURE_RSRVD_COMP_13,
	XFEATURE_RSRVD_COMP_14,
	XFEATURE_LBR,
	XFEATURE_RSRVD_COMP_16,
	XFEATURE_XTILE_CFG,
	XFEATURE_XTILE_DATA,
	XFEATURE_MAX,
};

#define XFEATURE_MASK_FPSSE 0x3ULL
#define XFEATURE_MASK_PKRU (1ULL << XFEATURE_PKRU)
#define XFEATURE_MASK_PASID (1ULL << XFEATURE_PASID)
#define XFEATURE_MASK_XTILE_DATA (1ULL << XFEATURE_XTILE_DATA)
#define XFEATURE_MASK_USER_SUPPORTED 0x602ffULL
#define XFEATURE_MASK_SUPERVISOR_SUPPORTED 0x400ULL
#define XFEATURE_MASK_SUPERVISOR_ALL 0x8500ULL
#define XFEATURE_MASK_USER_DYNAMIC 0x40000ULL
#define XFEATURE_MASK_INDEPENDENT 0x8000ULL
#define XFEATURE_MASK_USER_DEFAULT 0x202ffULL
#define XFEATURE_MASK_FPSTATE 0x604ffULL
#define XFEATURE_MASK_USER_RESTORE 0x600ffULL

#define FXSAVE_SIZE 512
#define XSAVE_HDR_OFFSET 512
#define XSAVE_HDR_SIZE 64
#define FXSAVE_XMM_OFFSET 160
#define XCOMP_BV_COMPACTED_FORMAT (1ULL << 63)
#define MXCSR_DEFAULT 0x1f80

struct fxregs_state {
	u16 cwd;
	u16 swd;
	u16 twd;
	u16 fop;
	u64 rip;
	u64 rdp;
	u32 mxcsr;
	u32 mxcsr_mask;
	u32 st_space[32];
	u32 xmm_space[64];
	u32 padding[12];
	u32 sw_reserved[12];
} __aligned(16);
static_assert(sizeof(struct fxregs_state) == 512);
static_assert(__builtin_offsetof(struct fxregs_state, mxcsr) == 24);
static_assert(__builtin_offsetof(struct fxregs_state, st_space) == 32);
static_assert(__builtin_offsetof(struct fxregs_state, xmm_space) == 160);
static_assert(__builtin_offsetof(struct fxregs_state, sw_reserved) == 464);

struct xstate_header {
	u64 xfeatures;
	u64 xcomp_bv;
	u64 reserved[6];
} __packed;
static_assert(sizeof(struct xstate_header) == 64);

struct xregs_state {
	struct fxregs_state i387;
	struct xstate_header header;
	// The extended components follow the header, in the room of the
	// enclosing buffer.
} __aligned(64);
static_assert(__builtin_offsetof(struct xregs_state, header) == 512);

// The room init_fpstate and a task's embedded buffer have for the
// default features.
#define FPSTATE_REGS_SIZE 4096

union fpregs_state {
	struct fxregs_state fxsave;
	struct xregs_state xsave;
	u8 __padding[FPSTATE_REGS_SIZE];
};

struct fpstate {
	u32 size;
	u32 user_size;
	u64 xfeatures;
	u64 user_xfeatures;
	u64 xfd;
	unsigned int is_valloc : 1;
	unsigned int is_guest : 1;
	unsigned int is_confidential : 1;
	unsigned int in_use : 1;
	union fpregs_state regs __aligned(64);
} __aligned(64);

struct fpu_state_perm {
	u64 __state_perm;
	u32 __state_size;
	u32 __user_state_size;
};

struct fpu {
	u32 last_cpu;
	unsigned long avx512_timestamp;
	struct fpstate *fpstate;
	struct fpstate *__task_fpstate;
	struct fpu_state_perm perm;
	struct fpu_state_perm guest_perm;
	struct fpstate __fpstate;
};

struct fpu_state_config {
	u32 max_size;
	u32 default_size;
	u64 max_features;
	u64 default_features;
	u64 legacy_features;
	u64 independent_features;
};

// Processor capabilities the XSAVE set-up depends on, read once from
// CPUID.
struct fpu_cpu_caps {
	bool fpu, fxsr, sse, xsave, xsaveopt, xsavec, xsaves, xfd;
	bool avx, mpx, avx512f, intel_pt, pku, enqcmd, amx_tile, arch_lbr;
	u32 max_leaf;
};

// One CPUID leaf-0xD sub-leaf per component: size (EAX), standard offset
// (EBX) and flags (ECX: bit 0 supervisor, bit 1 64-byte aligned).
struct xstate_layout {
	u32 offsets[XFEATURE_MAX];
	u32 sizes[XFEATURE_MAX];
	u32 flags[XFEATURE_MAX];
};

#define KFPU_387 (1U << 0)
#define KFPU_MXCSR (1U << 1)

__BEGIN_DECLS
extern struct fpu_state_config fpu_kernel_cfg, fpu_user_cfg;
extern struct fpstate init_fpstate;
extern u32 mxcsr_feature_mask;
extern const char *const xfeature_names[XFEATURE_MAX + 1];

void switch_fpu_return(void);
void fpu__init_cpu(void);
void fpu__init_system(void);
void fpu__init_system_xstate(unsigned int legacy_size);
void fpu__init_cpu_xstate(void);
// FPU state in signal frames.
#ifndef __user
#define __user
#endif
unsigned long fpu__get_fpstate_size(void);
unsigned long fpu__alloc_mathframe(unsigned long sp, int ia32_frame, unsigned long *buf_fx, unsigned long *size);
bool copy_fpstate_to_sigframe(void __user *buf, void __user *buf_fx, unsigned long size);
bool fpu__restore_sig(void __user *buf, int ia32_frame);
// Puts the current task's user FPU registers in their initial state.
void fpu__clear_user_states(void);
// The FPU lock: soft interrupts off on this CPU.
void fpregs_lock(void);
void fpregs_unlock(void);
void fpregs_mark_activate(void);
// This CPU's registers hold nobody's state any more.
void fpregs_invalidate(void);
void fpregs_assert_state_consistent(void);
void fpregs_restore_userregs(void);
void switch_fpu_prepare(struct task_struct *prev, unsigned int cpu);
void switch_fpu_finish(struct task_struct *next);
void fpstate_reset(struct fpu *fpu);
int fpu_clone(struct task_struct *dst, unsigned long clone_flags, bool minimal);
void fpu_flush_thread(void);
void fpu__drop(struct fpu *fpu);
void fpu_sync_fpstate(struct fpu *fpu);
void kernel_fpu_begin_mask(unsigned int kfpu_mask);
void kernel_fpu_end(void);
bool irq_fpu_usable(void);
void save_fpregs_to_fpstate(struct fpu *fpu);
void restore_fpregs_from_fpstate(struct fpstate *fpstate, u64 mask);
void fpstate_init_user(struct fpstate *fpstate);
void *get_xsave_addr(struct xregs_state *xsave, int xfeature_nr);
int cpu_has_xfeatures(u64 xfeatures_needed, const char **feature_name);

bool fpu_xsave_enabled(void);
bool fpu_xsave_compacted(void);
bool fpu_has_xsaves(void);
bool fpu_has_xsavec(void);
bool fpu_has_xsaveopt(void);
const struct xstate_layout *fpu_xstate_layout(void);
// arch_prctl codes 0x1021 to 0x1025: supported and permitted components,
// and permission requests for the large ones.
long fpu_xstate_prctl(int option, unsigned long arg2);

// Pure pieces of the set-up, shared with the host tests.
u64 xstate_filter_features(u64 max_features, const struct fpu_cpu_caps *caps);
u32 xstate_calculate_size(const struct xstate_layout *l, u64 xfeatures, bool compacted);
u32 xstate_compacted_offset(const struct xstate_layout *l, u64 xcomp_bv, int nr);
int xfeature_expected_size(int nr);
int fpu_exception_code_from(u16 swd, u16 cwd, u32 mxcsr, int trap_nr);
int xstate_check_uabi_header(const struct xstate_header *hdr, u64 user_xfeatures);
__END_DECLS

static inline void kernel_fpu_begin(void)
{
	kernel_fpu_begin_mask(KFPU_MXCSR);
}

// The 108-byte legacy i387 form of 32-bit programs.
struct user_i387_ia32_struct {
	u32 cwd;
	u32 swd;
	u32 twd;
	u32 fip;
	u32 fcs;
	u32 foo;
	u32 fos;
	u32 st_space[20];
};
static_assert(sizeof(struct user_i387_ia32_struct) == 108);
static_assert(__builtin_offsetof(struct user_i387_ia32_struct, st_space) == 28);

struct task_struct;

__BEGIN_DECLS
void __convert_from_fxsr(struct user_i387_ia32_struct *env, struct task_struct *tsk,
			 const struct fxregs_state *fxsave);
void convert_to_fxsr(struct fxregs_state *fxsave, const struct user_i387_ia32_struct *env);
__END_DECLS
