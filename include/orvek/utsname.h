// The kernel's identity: the version banners and the UTS namespaces, each
// holding the six strings that uname reports.
#pragma once

#include <orvek/compiler.h>
#include <orvek/ns_common.h>
#include <orvek/rwsem.h>
#include <orvek/types.h>

#include <uapi/orvek/utsname.h>

struct user_namespace;
struct ucounts;
struct ctl_table;

// Only name may be copied to or from user space directly. The strings of
// every namespace are guarded by uts_sem.
struct uts_namespace {
	struct new_utsname name;
	struct user_namespace *user_ns; // the owner, with a reference
	struct ucounts *ucounts;        // the creator's charge; none for the initial one
	struct ns_common ns;
};

enum uts_proc {
	UTS_PROC_ARCH,
	UTS_PROC_OSTYPE,
	UTS_PROC_OSRELEASE,
	UTS_PROC_VERSION,
	UTS_PROC_HOSTNAME,
	UTS_PROC_DOMAINNAME,
};

__BEGIN_DECLS
// The initial namespace's record; its host name may be set by the
// "hostname" boot option before any program runs.
extern struct uts_namespace init_uts_ns;
extern const struct proc_ns_operations utsns_operations;
extern struct rw_semaphore uts_sem;
// "Orvek version <release> (<user>@<host>) (<toolchain>) <version>\n",
// printed first at start.
extern const char orvek_banner[];
// Format of /proc/version: filled with the system name, release and
// version of the reader's UTS namespace.
extern const char orvek_proc_banner[];
int early_hostname(char *arg);

void uts_ns_init(void);
// The running task's UTS strings; readers hold uts_sem shared, writers
// exclusive.
struct new_utsname *utsname(void);
struct uts_namespace *copy_utsname(unsigned long flags, struct user_namespace *user_ns,
				   struct uts_namespace *old_ns);
void free_uts_ns(struct uts_namespace *ns);
void uts_proc_notify(enum uts_proc proc);
// The /proc/sys/kernel entries of the strings, in enum uts_proc order, and
// their handler.
extern struct ctl_table uts_kern_table[];
int proc_do_uts_string(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
__END_DECLS

static inline struct new_utsname *init_utsname(void)
{
	return &init_uts_ns.name;
}

static inline void get_uts_ns(struct uts_namespace *ns)
{
	refcount_inc(&ns->ns.count);
}

static inline void put_uts_ns(struct uts_namespace *ns)
{
	if (refcount_dec_and_test(&ns->ns.count))
		free_uts_ns(ns);
}
