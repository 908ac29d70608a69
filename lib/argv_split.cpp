// Splitting a string into an argument vector at white space. The vector
// is preceded by a hidden slot holding the string copy its words point
// into, so that argv_free can release both.
#include <orvek/cmdline.h>
#include <orvek/ctype.h>
#include <orvek/slab.h>

// Longest string argv_split copies, in bytes.
#define ARGV_SPLIT_MAX 4194303

static int count_argc(const char *str)
{
	int count = 0;
	bool was_space = true;

	for (; *str; str++) {
		if (isspace(*str)) {
			was_space = true;
		} else if (was_space) {
			was_space = false;
			count++;
		}
	}
	return count;
}

char **argv_split(gfp_t gfp, const char *str, int *argcp)
{
	char *argv_str = kstrndup(str, ARGV_SPLIT_MAX, gfp);
	if (!argv_str)
		return nullptr;

	int argc = count_argc(argv_str);
	char **argv = (char **)kmalloc_array((size_t)argc + 2, sizeof(*argv), gfp);
	if (!argv) {
		kfree(argv_str);
		return nullptr;
	}

	*argv = argv_str;
	char **argv_ret = ++argv;
	bool was_space = true;
	for (; *argv_str; argv_str++) {
		if (isspace(*argv_str)) {
			was_space = true;
			*argv_str = '\0';
		} else if (was_space) {
			was_space = false;
			*argv++ = argv_str;
		}
	}
	*argv = nullptr;

	if (argcp)
		*argcp = argc;
	return argv_ret;
}

void argv_free(char **argv)
{
	argv--;
	kfree(argv[0]);
	kfree(argv);
}
