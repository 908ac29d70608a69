// The "reboot=" option: a comma-separated list of tokens, each of which
// changes one reboot setting. Parsed into a copy of the settings so that
// the rules can be checked on their own.
#include <orvek/ctype.h>
#include <orvek/kstrtox.h>
#include <orvek/reboot.h>
#include <orvek/string.h>

void reboot_parse_option(const char *str, struct reboot_settings *s, int possible)
{
	for (;;) {
		enum reboot_mode *mode = &s->mode;

		s->dflt = 0;
		if (!strncmp(str, "panic_", 6)) {
			mode = &s->panic_mode;
			str += 6;
		}
		switch (*str) {
		case 'w':
			*mode = REBOOT_WARM;
			break;
		case 'c':
			*mode = REBOOT_COLD;
			break;
		case 'h':
			*mode = REBOOT_HARD;
			break;
		case 's':
			if (!strncmp(str, "smp", 3))
				str += 3;
			else
				str += 1;
			if (isdigit((unsigned char)*str)) {
				int cpu = (int)simple_strtoul(str, nullptr, 0);
				if (cpu >= possible) {
					s->cpu_ignored = true;
					s->ignored_cpu = cpu;
				} else {
					s->cpu = cpu;
				}
			} else {
				*mode = REBOOT_SOFT;
			}
			break;
		case 'g':
			*mode = REBOOT_GPIO;
			break;
		case 'b':
		case 'a':
		case 'k':
		case 't':
		case 'e':
		case 'p':
			s->type = (enum reboot_type)*str;
			break;
		case 'f':
			s->force = 1;
			break;
		}
		str = strchr(str, ',');
		if (!str)
			break;
		str++;
	}
}
