// Early command-line lookups: at most COMMAND_LINE_SIZE characters are
// scanned; any character with code 32 or below separates words.
#include <arch/cmdline.h>

#define CMDLINE_SCAN_MAX 2048

static inline bool myisspace(unsigned char c)
{
	return c <= ' ';
}

// The 1-based position of the first word equal to option, 0 if none,
// -1 for a null command line.
extern "C" int cmdline_find_option_bool(const char *cmdline, const char *option)
{
	if (!cmdline)
		return -1;
	int pos = 0;
	while (pos < CMDLINE_SCAN_MAX && cmdline[pos]) {
		while (pos < CMDLINE_SCAN_MAX && cmdline[pos] && myisspace((unsigned char)cmdline[pos]))
			pos++;
		if (pos >= CMDLINE_SCAN_MAX || !cmdline[pos])
			break;
		int start = pos;
		const char *opptr = option;
		while (*opptr && pos < CMDLINE_SCAN_MAX && cmdline[pos] == *opptr) {
			pos++;
			opptr++;
		}
		if (!*opptr && (pos >= CMDLINE_SCAN_MAX || !cmdline[pos] || myisspace((unsigned char)cmdline[pos])))
			return start + 1;
		while (pos < CMDLINE_SCAN_MAX && cmdline[pos] && !myisspace((unsigned char)cmdline[pos]))
			pos++;
	}
	return 0;
}

// Copies the value of the last "option=value" word into buffer (at most
// bufsize - 1 characters, NUL-terminated when bufsize is not 0) and
// returns the value's full length; -1 when there is none.
extern "C" int cmdline_find_option(const char *cmdline, const char *option, char *buffer, int bufsize)
{
	if (!cmdline)
		return -1;
	int found = -1;
	int pos = 0;
	while (pos < CMDLINE_SCAN_MAX && cmdline[pos]) {
		while (pos < CMDLINE_SCAN_MAX && cmdline[pos] && myisspace((unsigned char)cmdline[pos]))
			pos++;
		if (pos >= CMDLINE_SCAN_MAX || !cmdline[pos])
			break;
		const char *opptr = option;
		while (*opptr && pos < CMDLINE_SCAN_MAX && cmdline[pos] == *opptr) {
			pos++;
			opptr++;
		}
		if (!*opptr && pos < CMDLINE_SCAN_MAX && cmdline[pos] == '=') {
			pos++;
			int len = 0;
			while (pos < CMDLINE_SCAN_MAX && cmdline[pos] && !myisspace((unsigned char)cmdline[pos])) {
				if (len < bufsize - 1)
					buffer[len] = cmdline[pos];
				len++;
				pos++;
			}
			if (bufsize > 0)
				buffer[len < bufsize - 1 ? len : bufsize - 1] = '\0';
			found = len;
			continue;
		}
		while (pos < CMDLINE_SCAN_MAX && cmdline[pos] && !myisspace((unsigned char)cmdline[pos]))
			pos++;
	}
	return found;
}
