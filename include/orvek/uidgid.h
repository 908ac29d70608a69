// Kernel user, group and project ids: one 32-bit value each in the
// kernel-wide id space, translated to and from the ids user space sees
// through the user namespace's maps.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

typedef u32 projid_t;
typedef u16 old_uid_t;
typedef u16 old_gid_t;

typedef struct {
	uid_t val;
} kuid_t;

typedef struct {
	gid_t val;
} kgid_t;

typedef struct {
	projid_t val;
} kprojid_t;

#define KUIDT_INIT(value) (kuid_t{(uid_t)(value)})
#define KGIDT_INIT(value) (kgid_t{(gid_t)(value)})
#define KPROJIDT_INIT(value) (kprojid_t{(projid_t)(value)})

#define GLOBAL_ROOT_UID KUIDT_INIT(0)
#define GLOBAL_ROOT_GID KGIDT_INIT(0)
#define INVALID_UID KUIDT_INIT(-1)
#define INVALID_GID KGIDT_INIT(-1)
#define INVALID_PROJID KPROJIDT_INIT(-1)
#define OVERFLOW_PROJID 65534

static inline uid_t __kuid_val(kuid_t uid) { return uid.val; }
static inline gid_t __kgid_val(kgid_t gid) { return gid.val; }
static inline bool uid_eq(kuid_t a, kuid_t b) { return a.val == b.val; }
static inline bool gid_eq(kgid_t a, kgid_t b) { return a.val == b.val; }
static inline bool uid_gt(kuid_t a, kuid_t b) { return a.val > b.val; }
static inline bool gid_gt(kgid_t a, kgid_t b) { return a.val > b.val; }
static inline bool uid_lt(kuid_t a, kuid_t b) { return a.val < b.val; }
static inline bool gid_lt(kgid_t a, kgid_t b) { return a.val < b.val; }
static inline bool uid_valid(kuid_t uid) { return !uid_eq(uid, INVALID_UID); }
static inline bool gid_valid(kgid_t gid) { return !gid_eq(gid, INVALID_GID); }
static inline bool projid_valid(kprojid_t p) { return p.val != (projid_t)-1; }

struct user_namespace;

__BEGIN_DECLS
// kernel.overflowuid and kernel.overflowgid: what interfaces that cannot
// fail report for an id without a mapping (65534 unless changed).
extern int overflowuid;
extern int overflowgid;

kuid_t make_kuid(struct user_namespace *from, uid_t uid);
kgid_t make_kgid(struct user_namespace *from, gid_t gid);
kprojid_t make_kprojid(struct user_namespace *from, projid_t projid);
uid_t from_kuid(struct user_namespace *to, kuid_t uid);
gid_t from_kgid(struct user_namespace *to, kgid_t gid);
projid_t from_kprojid(struct user_namespace *to, kprojid_t projid);
uid_t from_kuid_munged(struct user_namespace *to, kuid_t uid);
gid_t from_kgid_munged(struct user_namespace *to, kgid_t gid);
projid_t from_kprojid_munged(struct user_namespace *to, kprojid_t projid);
__END_DECLS

static inline bool kuid_has_mapping(struct user_namespace *ns, kuid_t uid)
{
	return from_kuid(ns, uid) != (uid_t)-1;
}

static inline bool kgid_has_mapping(struct user_namespace *ns, kgid_t gid)
{
	return from_kgid(ns, gid) != (gid_t)-1;
}

// 16-bit ids of the old 32-bit calls: 0xffff widens to -1 (no change), and
// a 32-bit id that does not fit narrows to the overflow id.
static inline uid_t low2highuid(old_uid_t uid) { return uid == (old_uid_t)-1 ? (uid_t)-1 : (uid_t)uid; }
static inline gid_t low2highgid(old_gid_t gid) { return gid == (old_gid_t)-1 ? (gid_t)-1 : (gid_t)gid; }
static inline old_uid_t high2lowuid(uid_t uid) { return (uid & ~0xffffU) ? (old_uid_t)overflowuid : (old_uid_t)uid; }
static inline old_gid_t high2lowgid(gid_t gid) { return (gid & ~0xffffU) ? (old_gid_t)overflowgid : (old_gid_t)gid; }
