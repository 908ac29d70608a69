// The flag words of the "isolcpus=" boot option. Kept apart from the
// housekeeping masks so that the host tests can run it alone.
#include <orvek/ctype.h>
#include <orvek/errno.h>
#include <orvek/printk.h>
#include <orvek/sched/isolation.h>
#include <orvek/string.h>

extern "C" int housekeeping_isolcpus_flags(const char *str, unsigned long *flags_out, const char **cpulist)
{
	unsigned long flags = 0;

	while (isalpha(*str)) {
		if (!strncmp(str, "nohz,", 5)) {
			str += 5;
			flags |= HK_FLAG_TICK;
			continue;
		}
		if (!strncmp(str, "domain,", 7)) {
			str += 7;
			flags |= HK_FLAG_DOMAIN;
			continue;
		}
		if (!strncmp(str, "managed_irq,", 12)) {
			str += 12;
			flags |= HK_FLAG_MANAGED_IRQ;
			continue;
		}
		// An unknown word of letters and underscores is skipped; anything
		// else in it makes the option malformed.
		const char *par = str;
		int len = 0;
		for (; *str && *str != ','; str++, len++) {
			if (!isalpha(*str) && *str != '_')
				goto illegal;
		}
		pr_info("isolcpus: Skipped unknown flag %.*s\n", len, par);
		if (*str == ',')
			str++;
		continue;
illegal:
		len = 0;
		while (par[len] && par[len] != ',')
			len++;
		pr_warn("isolcpus: Invalid flag %.*s\n", len, par);
		return -EINVAL;
	}
	if (!flags)
		flags = HK_FLAG_DOMAIN;
	*flags_out = flags;
	*cpulist = str;
	return 0;
}
