// The UTS strings under /proc/sys/kernel. Each file shows the string of
// the reader's own UTS namespace; the handler copies it out under uts_sem
// and never holds the lock while touching the caller's buffer.
#include <orvek/init.h>
#include <orvek/nsproxy.h>
#include <orvek/random.h>
#include <orvek/rwsem.h>
#include <orvek/sched.h>
#include <orvek/string.h>
#include <orvek/sysctl.h>
#include <orvek/utsname.h>

extern "C" {

// The table's data points into init_uts_ns; the string used is the field
// at the same offset in the current task's namespace.
static char *get_uts(const struct ctl_table *table)
{
	char *which = (char *)table->data;
	struct uts_namespace *uts_ns = current->nsproxy->uts_ns;
	return which - (char *)&init_uts_ns + (char *)uts_ns;
}

int proc_do_uts_string(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	struct ctl_table uts_table;
	char tmp_data[__NEW_UTS_LEN + 1];
	int r;

	memcpy(&uts_table, table, sizeof(uts_table));
	uts_table.data = tmp_data;

	down_read(&uts_sem);
	memcpy(tmp_data, get_uts(table), sizeof(tmp_data));
	up_read(&uts_sem);
	r = proc_dostring(&uts_table, write, buffer, lenp, ppos);

	// Only a write the handler accepted changes the name: a failed one
	// may have left part of the new text in the buffer.
	if (write && r == 0) {
		add_device_randomness(tmp_data, sizeof(tmp_data));
		down_write(&uts_sem);
		memcpy(get_uts(table), tmp_data, sizeof(tmp_data));
		up_write(&uts_sem);
		uts_proc_notify((enum uts_proc)(table - uts_kern_table));
	}
	return r;
}

static DEFINE_CTL_TABLE_POLL(hostname_poll);
static DEFINE_CTL_TABLE_POLL(domainname_poll);

struct ctl_table uts_kern_table[] = {
	{.procname = "arch", .data = init_uts_ns.name.machine, .maxlen = sizeof(init_uts_ns.name.machine),
	 .mode = 0444, .proc_handler = proc_do_uts_string},
	{.procname = "ostype", .data = init_uts_ns.name.sysname, .maxlen = sizeof(init_uts_ns.name.sysname),
	 .mode = 0444, .proc_handler = proc_do_uts_string},
	{.procname = "osrelease", .data = init_uts_ns.name.release, .maxlen = sizeof(init_uts_ns.name.release),
	 .mode = 0444, .proc_handler = proc_do_uts_string},
	{.procname = "version", .data = init_uts_ns.name.version, .maxlen = sizeof(init_uts_ns.name.version),
	 .mode = 0444, .proc_handler = proc_do_uts_string},
	{.procname = "hostname", .data = init_uts_ns.name.nodename, .maxlen = sizeof(init_uts_ns.name.nodename),
	 .mode = 0644, .proc_handler = proc_do_uts_string, .poll = &hostname_poll},
	{.procname = "domainname", .data = init_uts_ns.name.domainname,
	 .maxlen = sizeof(init_uts_ns.name.domainname), .mode = 0644, .proc_handler = proc_do_uts_string,
	 .poll = &domainname_poll},
	{},
};

// Pollers of hostname and domainname learn of the change; the other
// entries have no poll object.
void uts_proc_notify(enum uts_proc proc)
{
	proc_sys_poll_notify(uts_kern_table[proc].poll);
}

static int __init utsname_sysctl_init(void)
{
	register_sysctl("kernel", uts_kern_table);
	return 0;
}
device_initcall(utsname_sysctl_init);

} // extern "C"
