// Fixtures of the credential host tests: the running test thread is a
// task with credentials and a namespace set of its own.
#pragma once

#include <string>
#include <vector>

#include <orvek/cred.h>
#include <orvek/nsproxy.h>
#include <orvek/sched.h>
#include <orvek/utsname.h>

namespace credtest {
// What commit_creds told the keyring and process-event stand-ins, in
// order: "key_fsuid", "key_fsgid", "uid", "gid".
extern thread_local std::vector<std::string> events;
// The next proc_dostring call fails with err after writing text into the
// table's data, as a handler that fails half-way would.
void fail_next_dostring(int err, const char *text);
// Resets the calling thread's task to the initial credentials and a
// namespace set whose UTS namespace is a copy of the initial one.
void reset_current();
// Gives t a thread group of its own with unlimited resource limits.
void reset_group(struct task_struct *t);
struct uts_namespace *current_uts();
// Installs a copy of the current credentials changed by edit.
template <typename F> void set_current_creds(F edit)
{
	struct cred *c = prepare_creds();
	edit(c);
	commit_creds(c);
}
} // namespace credtest
