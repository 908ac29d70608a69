// Uevents: the record of a kobject's add, remove, change, move, online,
// offline, bind or unbind, built as KEY=value variables and numbered
// system-wide.
//
// Context: process context; building an event allocates and takes
// uevent_sock_mutex. A kset's callbacks run before the mutex is taken.
#include <orvek/err.h>
#include <orvek/bug.h>
#include <orvek/ctype.h>
#include <orvek/errno.h>
#include <orvek/kobject.h>
#include <orvek/mutex.h>
#include <orvek/printk.h>
#include <orvek/slab.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/uuid.h>

#include <stdarg.h>

constinit const char *const kobject_actions[] = {
	"add", "remove", "change", "move", "online", "offline", "bind", "unbind",
};

static DEFINE_MUTEX(uevent_sock_mutex);
// The number of the last event; guarded by uevent_sock_mutex, only grows.
u64 uevent_seqnum;

extern "C" int add_uevent_var(struct kobj_uevent_env *env, const char *format, ...)
{
	va_list args;
	int len;

	if (env->envp_idx >= (int)ARRAY_SIZE(env->envp)) {
		WARN(1, "add_uevent_var: too many keys\n");
		return -ENOMEM;
	}
	va_start(args, format);
	len = vsnprintf(&env->buf[env->buflen], sizeof(env->buf) - env->buflen, format, args);
	va_end(args);
	if (len >= (int)(sizeof(env->buf) - env->buflen)) {
		WARN(1, "add_uevent_var: buffer size too small\n");
		return -ENOMEM;
	}
	env->envp[env->envp_idx++] = &env->buf[env->buflen];
	env->buflen += len + 1;
	return 0;
}

extern "C" int uevent_build_payload(const struct kobj_uevent_env *env, const char *action, const char *devpath,
				    char *buf, size_t size)
{
	size_t head = strlen(action) + strlen(devpath) + 2;

	if (head + env->buflen > size)
		return -ENOBUFS;
	snprintf(buf, size, "%s@%s", action, devpath);
	memcpy(buf + head, env->buf, env->buflen);
	return (int)(head + env->buflen);
}

// Drops every MODALIAS variable: an unbound device must not make the
// device manager load its driver again.
extern "C" void zap_modalias_env(struct kobj_uevent_env *env)
{
	static const char modalias_prefix[] = "MODALIAS=";
	size_t len;
	int i, j;

	for (i = 0; i < env->envp_idx;) {
		if (strncmp(env->envp[i], modalias_prefix, sizeof(modalias_prefix) - 1)) {
			i++;
			continue;
		}
		len = strlen(env->envp[i]) + 1;
		if (i != env->envp_idx - 1) {
			memmove(env->envp[i], env->envp[i + 1], env->buflen - (env->envp[i + 1] - env->buf));
			for (j = i; j < env->envp_idx - 1; j++)
				env->envp[j] = env->envp[j + 1] - len;
		}
		env->envp_idx--;
		env->buflen -= len;
	}
}

// Delivery of a finished event. The uevent netlink socket of each network
// namespace (netlink) is not built yet, so no socket is listed and no
// listener can exist: with nobody listening the send succeeds, as it does
// when every listener is absent. The sequence number is still taken.
static int kobject_uevent_net_broadcast(struct kobject *kobj, struct kobj_uevent_env *env, const char *action_string,
					const char *devpath)
{
	(void)kobj;
	(void)env;
	(void)action_string;
	(void)devpath;
	return 0;
}

extern "C" int kobject_uevent_env(struct kobject *kobj, enum kobject_action action, char *envp_ext[])
{
	struct kobj_uevent_env *env;
	const char *action_string = kobject_actions[action];
	const char *devpath = nullptr;
	const char *subsystem;
	struct kobject *top_kobj;
	struct kset *kset;
	const struct kset_uevent_ops *uevent_ops;
	int i = 0;
	int retval = 0;

	// Set before anything can fail, so the release does not send a
	// second "remove".
	if (action == KOBJ_REMOVE)
		kobj->state_remove_uevent_sent = 1;

	top_kobj = kobj;
	while (!top_kobj->kset && top_kobj->parent)
		top_kobj = top_kobj->parent;
	if (!top_kobj->kset)
		return -EINVAL;
	kset = top_kobj->kset;
	uevent_ops = kset->uevent_ops;

	if (kobj->uevent_suppress)
		return 0;
	if (uevent_ops && uevent_ops->filter)
		if (!uevent_ops->filter(kobj))
			return 0;
	if (uevent_ops && uevent_ops->name)
		subsystem = uevent_ops->name(kobj);
	else
		subsystem = kobject_name(&kset->kobj);
	if (!subsystem)
		return 0;

	env = (struct kobj_uevent_env *)kzalloc(sizeof(*env), GFP_KERNEL);
	if (!env)
		return -ENOMEM;
	devpath = kobject_get_path(kobj, GFP_KERNEL);
	if (!devpath) {
		retval = -ENOENT;
		goto exit;
	}
	retval = add_uevent_var(env, "ACTION=%s", action_string);
	if (retval)
		goto exit;
	retval = add_uevent_var(env, "DEVPATH=%s", devpath);
	if (retval)
		goto exit;
	retval = add_uevent_var(env, "SUBSYSTEM=%s", subsystem);
	if (retval)
		goto exit;
	if (envp_ext) {
		for (i = 0; envp_ext[i]; i++) {
			retval = add_uevent_var(env, "%s", envp_ext[i]);
			if (retval)
				goto exit;
		}
	}
	if (uevent_ops && uevent_ops->uevent) {
		retval = uevent_ops->uevent(kobj, env);
		if (retval)
			goto exit;
	}

	switch (action) {
	case KOBJ_ADD:
		kobj->state_add_uevent_sent = 1;
		break;
	case KOBJ_UNBIND:
		zap_modalias_env(env);
		break;
	default:
		break;
	}

	{
		mutex_guard g(&uevent_sock_mutex);
		retval = add_uevent_var(env, "SEQNUM=%llu", (unsigned long long)++uevent_seqnum);
		if (retval)
			goto exit;
		retval = kobject_uevent_net_broadcast(kobj, env, action_string, devpath);
	}
exit:
	kfree(devpath);
	kfree(env);
	return retval;
}

extern "C" int kobject_uevent(struct kobject *kobj, enum kobject_action action)
{
	return kobject_uevent_env(kobj, action, nullptr);
}

// ---- synthetic events written to a "uevent" attribute ----

static int kobject_action_type(const char *buf, size_t count, enum kobject_action *type, const char **args)
{
	size_t count_first;
	const char *args_start;

	if (count && (buf[count - 1] == '\n' || buf[count - 1] == '\0'))
		count--;
	if (!count)
		return -EINVAL;
	args_start = (const char *)memchr(buf, ' ', count);
	if (args_start) {
		count_first = args_start - buf;
		args_start = args_start + 1;
	} else {
		count_first = count;
	}
	for (int action = 0; action < (int)ARRAY_SIZE(kobject_actions); action++) {
		if (strncmp(kobject_actions[action], buf, count_first) != 0)
			continue;
		if (kobject_actions[action][count_first] != '\0')
			continue;
		if (args)
			*args = args_start;
		*type = (enum kobject_action)action;
		return 0;
	}
	return -EINVAL;
}

static const char *action_arg_word_end(const char *buf, const char *buf_end, char delim)
{
	const char *next = buf;

	while (next <= buf_end && *next != delim)
		if (!isalnum(*next++))
			return nullptr;
	if (next == buf)
		return nullptr;
	return next;
}

static int kobject_action_args(const char *buf, size_t count, struct kobj_uevent_env **ret_env)
{
	struct kobj_uevent_env *env = nullptr;
	const char *next, *buf_end, *key;
	int key_len;
	int r = -EINVAL;

	if (count && (buf[count - 1] == '\n' || buf[count - 1] == '\0'))
		count--;
	if (!count)
		return -EINVAL;
	env = (struct kobj_uevent_env *)kzalloc(sizeof(*env), GFP_KERNEL);
	if (!env)
		return -ENOMEM;

	// The first argument is the UUID.
	if (count < UUID_STRING_LEN || !uuid_is_valid(buf) || add_uevent_var(env, "SYNTH_UUID=%.*s", UUID_STRING_LEN, buf))
		goto out;

	// Then "KEY=value" pairs, each after one space, both made of letters
	// and digits only.
	buf_end = buf + count - 1;
	buf += UUID_STRING_LEN;
	while (buf <= buf_end) {
		if (*buf != ' ')
			goto out;
		key = ++buf;
		if (key > buf_end)
			goto out;
		buf = action_arg_word_end(buf, buf_end, '=');
		if (!buf || buf > buf_end || *buf != '=')
			goto out;
		key_len = buf - key;
		next = action_arg_word_end(++buf, buf_end, ' ');
		if (!next)
			goto out;
		if (add_uevent_var(env, "SYNTH_ARG_%.*s=%.*s", key_len, key, (int)(next - buf), buf))
			goto out;
		buf = next;
	}
	// The list handed to kobject_uevent_env ends with a NULL slot; an
	// environment filled to the last slot has none and counts as full.
	if (env->envp_idx >= UEVENT_NUM_ENVP)
		goto out;
	r = 0;
out:
	if (r)
		kfree(env);
	else
		*ret_env = env;
	return r;
}

extern "C" int kobject_synth_uevent(struct kobject *kobj, const char *buf, size_t count)
{
	const char *no_uuid_envp[] = {"SYNTH_UUID=0", nullptr};
	enum kobject_action action;
	const char *action_args;
	struct kobj_uevent_env *env;
	const char *msg = nullptr, *devpath;
	int r;

	r = kobject_action_type(buf, count, &action, &action_args);
	if (r) {
		msg = "unknown uevent action string";
		goto out;
	}
	if (!action_args) {
		r = kobject_uevent_env(kobj, action, (char **)no_uuid_envp);
		goto out;
	}
	r = kobject_action_args(action_args, count - (action_args - buf), &env);
	if (r == -EINVAL) {
		msg = "incorrect uevent action arguments";
		goto out;
	}
	if (r)
		goto out;
	env->envp[env->envp_idx] = nullptr;
	r = kobject_uevent_env(kobj, action, env->envp);
	kfree(env);
out:
	if (r) {
		devpath = kobject_get_path(kobj, GFP_KERNEL);
		pr_warn("synth uevent: %s: %s\n", devpath ?: "unknown device", msg ?: "failed to send uevent");
		kfree(devpath);
	}
	return r;
}
