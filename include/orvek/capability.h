// Capability sets and the privilege checks of the running task and of
// other tasks, each asked in a user namespace.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>
#include <uapi/orvek/capability.h>

#define _KERNEL_CAPABILITY_U32S _ORVEK_CAPABILITY_U32S_3
#define _KERNEL_CAPABILITY_VERSION _ORVEK_CAPABILITY_VERSION_3

// Capabilities 0 to 31 in cap[0], 32 to 63 in cap[1]; only 0 to 40 exist.
typedef struct {
	u32 cap[_KERNEL_CAPABILITY_U32S];
} kernel_cap_t;

static_assert(sizeof(kernel_cap_t) == 8, "kernel_cap_t is two words");

#define CAP_VALID_MASK1 0x1ffU
#define CAP_TO_INDEX(x) ((x) >> 5)
#define CAP_TO_MASK(x) (1U << ((x) & 31))

// Capabilities that follow the file-system uid: chown, dac_override,
// dac_read_search, fowner, fsetid, orvek_immutable, mknod, mac_override.
#define CAP_FS_MASK_B0 0x0800021fU
#define CAP_FS_MASK_B1 0x00000001U

#define CAP_EMPTY_SET (kernel_cap_t{{0, 0}})
#define CAP_FULL_SET (kernel_cap_t{{~0U, CAP_VALID_MASK1}})
#define CAP_FS_SET (kernel_cap_t{{CAP_FS_MASK_B0, CAP_FS_MASK_B1}})

static inline void cap_raise(kernel_cap_t &c, int flag) { c.cap[CAP_TO_INDEX(flag)] |= CAP_TO_MASK(flag); }
static inline void cap_lower(kernel_cap_t &c, int flag) { c.cap[CAP_TO_INDEX(flag)] &= ~CAP_TO_MASK(flag); }
static inline bool cap_raised(kernel_cap_t c, int flag) { return c.cap[CAP_TO_INDEX(flag)] & CAP_TO_MASK(flag); }

static inline kernel_cap_t cap_combine(kernel_cap_t a, kernel_cap_t b)
{
	return kernel_cap_t{{a.cap[0] | b.cap[0], a.cap[1] | b.cap[1]}};
}

static inline kernel_cap_t cap_intersect(kernel_cap_t a, kernel_cap_t b)
{
	return kernel_cap_t{{a.cap[0] & b.cap[0], a.cap[1] & b.cap[1]}};
}

static inline kernel_cap_t cap_drop(kernel_cap_t a, kernel_cap_t drop)
{
	return kernel_cap_t{{a.cap[0] & ~drop.cap[0], a.cap[1] & ~drop.cap[1]}};
}

static inline bool cap_isclear(kernel_cap_t a) { return !(a.cap[0] | a.cap[1]); }

static inline bool cap_isidentical(kernel_cap_t a, kernel_cap_t b)
{
	return a.cap[0] == b.cap[0] && a.cap[1] == b.cap[1];
}

// Whether every capability of a is also in set.
static inline bool cap_issubset(kernel_cap_t a, kernel_cap_t set)
{
	return cap_isclear(cap_drop(a, set));
}

static inline kernel_cap_t cap_drop_fs_set(kernel_cap_t a) { return cap_drop(a, CAP_FS_SET); }

static inline kernel_cap_t cap_raise_fs_set(kernel_cap_t a, kernel_cap_t permitted)
{
	return cap_combine(a, cap_intersect(permitted, CAP_FS_SET));
}

// Options of security_capable.
#define CAP_OPT_NONE 0x0
#define CAP_OPT_NOAUDIT 0x2
#define CAP_OPT_INSETID 0x4

struct task_struct;
struct user_namespace;

__BEGIN_DECLS
extern int file_caps_enabled;

// The running task's subjective credentials, asked in ns (capable: the
// initial namespace); a grant marks the task as having used privilege.
bool capable(int cap);
bool ns_capable(struct user_namespace *ns, int cap);
bool ns_capable_noaudit(struct user_namespace *ns, int cap);
bool ns_capable_setid(struct user_namespace *ns, int cap);
// Task t's objective credentials; does not mark t.
bool has_capability(struct task_struct *t, int cap);
bool has_capability_noaudit(struct task_struct *t, int cap);
bool has_ns_capability(struct task_struct *t, struct user_namespace *ns, int cap);
bool has_ns_capability_noaudit(struct task_struct *t, struct user_namespace *ns, int cap);
bool ptracer_capable(struct task_struct *tsk, struct user_namespace *ns);
__END_DECLS
