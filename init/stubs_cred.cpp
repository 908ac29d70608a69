// Entry points the credentials and namespaces code calls in services not
// built yet. Each is empty, or gives its service's "nothing there"
// answer, until that service's own code replaces it.
#include <orvek/cn_proc.h>
#include <orvek/cred.h>
#include <orvek/errno.h>
#include <orvek/idr.h>
#include <orvek/key.h>
#include <orvek/ns_common.h>
#include <orvek/sched/coredump.h>

extern "C" {

// Keys: no key exists yet, so credential sets hold none.
struct key *key_get(struct key *key)
{
	return key;
}

// Keys: no key exists yet, so credential sets hold none.
void key_put(struct key *key)
{
	(void)key;
}

// Keys: no keyring follows the file-system ids yet.
void key_fsuid_changed(struct cred *new_cred)
{
	(void)new_cred;
}

// Keys: no keyring follows the file-system ids yet.
void key_fsgid_changed(struct cred *new_cred)
{
	(void)new_cred;
}

// Keys: a thread keyring cannot be made until keys exist.
int install_thread_keyring_to_cred(struct cred *new_cred)
{
	(void)new_cred;
	return -ENOMEM;
}

// Process-event connector: no listener exists yet.
void proc_id_connector(struct task_struct *task, int which_id)
{
	(void)task, (void)which_id;
}

// /proc inode numbers: temporary allocator of the dynamic numbers above
// the initial namespaces' fixed ones; the /proc service's own allocator
// replaces it.
#define PROC_DYNAMIC_FIRST 0xF0000000U
static DEFINE_IDA(proc_inum_ida);

int proc_alloc_inum(unsigned int *inum)
{
	int i = ida_alloc_max(&proc_inum_ida, 0xffffffffU - PROC_DYNAMIC_FIRST, GFP_KERNEL);
	if (i < 0)
		return i;
	*inum = PROC_DYNAMIC_FIRST + (unsigned int)i;
	return 0;
}

void proc_free_inum(unsigned int inum)
{
	ida_free(&proc_inum_ida, inum - PROC_DYNAMIC_FIRST);
}

} // extern "C"
