// Devpts mount options. Every option not repeated by a remount goes back
// to its default.
#include "devpts.h"

#include <orvek/errno.h>
#include <orvek/kstrtox.h>
#include <orvek/printk.h>
#include <orvek/string.h>
#include <orvek/user_namespace.h>

// The text after "name=" when option is that, else NULL.
static const char *option_value(const char *option, const char *name)
{
	size_t len = strlen(name);

	if (strncmp(option, name, len) != 0 || option[len] != '=')
		return nullptr;
	return option + len + 1;
}

extern "C" int devpts_parse_options(char *data, enum devpts_parse_op op, struct pts_mount_opts *opts,
				    struct user_namespace *user_ns, bool initial_mnt_ns)
{
	char *p;

	opts->setuid = 0;
	opts->setgid = 0;
	opts->uid = GLOBAL_ROOT_UID;
	opts->gid = GLOBAL_ROOT_GID;
	opts->mode = DEVPTS_DEFAULT_MODE;
	opts->ptmxmode = DEVPTS_DEFAULT_PTMX_MODE;
	opts->max = NR_UNIX98_PTY_MAX;

	// Only a fresh mount decides the reserve; a remount keeps it.
	if (op == PARSE_MOUNT)
		opts->reserve = initial_mnt_ns;

	while ((p = strsep(&data, ",")) != nullptr) {
		const char *v;
		unsigned int u;
		int n;

		if (!*p)
			continue;

		if ((v = option_value(p, "uid"))) {
			if (kstrtouint(v, 10, &u))
				return -EINVAL;
			kuid_t uid = make_kuid(user_ns, u);
			if (!uid_valid(uid))
				return -EINVAL;
			opts->uid = uid;
			opts->setuid = 1;
		} else if ((v = option_value(p, "gid"))) {
			if (kstrtouint(v, 10, &u))
				return -EINVAL;
			kgid_t gid = make_kgid(user_ns, u);
			if (!gid_valid(gid))
				return -EINVAL;
			opts->gid = gid;
			opts->setgid = 1;
		} else if ((v = option_value(p, "mode"))) {
			if (kstrtouint(v, 8, &u))
				return -EINVAL;
			opts->mode = static_cast<umode_t>(u & 07777);
		} else if ((v = option_value(p, "ptmxmode"))) {
			if (kstrtouint(v, 8, &u))
				return -EINVAL;
			opts->ptmxmode = static_cast<umode_t>(u & 07777);
		} else if (strcmp(p, "newinstance") == 0) {
			// Every mount is a new instance anyway.
		} else if ((v = option_value(p, "max"))) {
			if (kstrtoint(v, 10, &n))
				return -EINVAL;
			if (n < 0 || n > NR_UNIX98_PTY_MAX)
				return -EINVAL;
			opts->max = n;
		} else {
			pr_err("devpts: called with bogus options\n");
			return -EINVAL;
		}
	}

	return 0;
}
