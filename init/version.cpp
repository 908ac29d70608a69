// The image's identity, fixed at build time, and the "hostname" option.
#include <orvek/compile.h>
#include <orvek/init.h>
#include <orvek/printk.h>
#include <orvek/string.h>
#include <orvek/user_namespace.h>
#include <orvek/utsname.h>

static_assert(sizeof(ORVEK_RELEASE) <= __NEW_UTS_LEN + 1, "release does not fit the UTS record");
static_assert(sizeof(ORVEK_VERSION_STRING) <= __NEW_UTS_LEN + 1,
	      "version does not fit the UTS record");

extern "C" {

struct uts_namespace init_uts_ns = {
	.name = {
		.sysname = "Orvek",
		.nodename = "(none)",
		.release = ORVEK_RELEASE,
		.version = ORVEK_VERSION_STRING,
		.machine = "x86_64",
		.domainname = "(none)",
	},
	.user_ns = &init_user_ns,
	.ucounts = nullptr,
	.ns = {
		.stashed = ATOMIC_LONG_INIT(0),
		.ops = &utsns_operations,
		.inum = PROC_UTS_INIT_INO,
		.count = REFCOUNT_INIT(2),
	},
};

const char orvek_banner[] = "Orvek version " ORVEK_RELEASE " (" ORVEK_COMPILE_BY
			    "@" ORVEK_COMPILE_HOST ") (" ORVEK_COMPILER ") " ORVEK_VERSION_STRING
			    "\n";

const char orvek_proc_banner[] = "%s version %s (" ORVEK_COMPILE_BY "@" ORVEK_COMPILE_HOST
				 ") (" ORVEK_COMPILER ") %s\n";

// A bare "hostname" carries no value and leaves the name at "(none)".
int __init early_hostname(char *arg)
{
	const size_t bufsize = sizeof(init_uts_ns.name.nodename);
	const size_t maxlen = bufsize - 1;

	if (!arg)
		return 0;
	if (strlcpy(init_uts_ns.name.nodename, arg, bufsize) > maxlen)
		pr_warn("hostname parameter exceeds %zd characters and will be truncated\n",
			(ssize_t)maxlen);
	return 0;
}
early_param("hostname", early_hostname);

} // extern "C"
