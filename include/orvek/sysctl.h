// Sysctl entries (the files under /proc/sys) and their value handlers.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

struct ctl_table;
struct ctl_table_poll;

typedef int proc_handler_t(const struct ctl_table *ctl, int write, void *buffer, size_t *lenp, loff_t *ppos);

// One file under /proc/sys. The handler turns the variable at data into
// text and back; extra1 and extra2 point at optional bounds whose type
// matches the handler.
struct ctl_table {
	const char *procname;
	void *data;
	int maxlen;
	umode_t mode;
	struct ctl_table *child;
	proc_handler_t *proc_handler;
	struct ctl_table_poll *poll;
	void *extra1;
	void *extra2;
};

// The policy for writes at a non-zero file position.
enum sysctl_writes_mode {
	SYSCTL_WRITES_LEGACY = -1,
	SYSCTL_WRITES_WARN = 0,
	SYSCTL_WRITES_STRICT = 1,
};

__BEGIN_DECLS
extern const int sysctl_vals[];
extern const unsigned long sysctl_long_vals[];
extern int sysctl_writes_strict;

#define SYSCTL_ZERO ((void *)&sysctl_vals[0])
#define SYSCTL_ONE ((void *)&sysctl_vals[1])
#define SYSCTL_TWO ((void *)&sysctl_vals[2])
#define SYSCTL_INT_MAX ((void *)&sysctl_vals[9])
#define SYSCTL_MAXOLDUID ((void *)&sysctl_vals[10])
#define SYSCTL_NEG_ONE ((void *)&sysctl_vals[11])

proc_handler_t proc_dostring;
proc_handler_t proc_dobool;
proc_handler_t proc_dointvec;
proc_handler_t proc_dointvec_minmax;
proc_handler_t proc_douintvec;
proc_handler_t proc_douintvec_minmax;
proc_handler_t proc_dou8vec_minmax;
proc_handler_t proc_dointvec_jiffies;
proc_handler_t proc_dointvec_userhz_jiffies;
proc_handler_t proc_dointvec_ms_jiffies;
proc_handler_t proc_dointvec_ms_jiffies_minmax;
proc_handler_t proc_dointvec_minmax_warn_RT_change;
proc_handler_t proc_doulongvec_minmax;
proc_handler_t proc_doulongvec_ms_jiffies_minmax;
proc_handler_t proc_do_large_bitmap;
proc_handler_t proc_taint;
proc_handler_t proc_do_static_key;

int do_proc_douintvec(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos,
		      int (*conv)(unsigned long *lvalp, unsigned int *valp, int write, void *data), void *data);

// Applies the sysctl values given on the command line (/proc/sys).
void do_sysctl_args(void);
// Whether the boot option is an alias of a sysctl, applied later.
bool sysctl_is_alias(char *param);
__END_DECLS

struct ctl_table_header;

__BEGIN_DECLS
// Registers a table of entries under the /proc/sys directory path.
struct ctl_table_header *register_sysctl(const char *path, struct ctl_table *table);
__END_DECLS
