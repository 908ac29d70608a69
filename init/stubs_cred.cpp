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

} // extern "C"
