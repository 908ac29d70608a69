// The "#!" format: runs a script through the interpreter named on its
// first line. The header buffer need not hold a NUL (it is zero-filled
// past the end of a short file); blanks are space and tab only.
#include <orvek/binfmts.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/init.h>
#include <orvek/string.h>

static inline bool spacetab(char c)
{
	return c == ' ' || c == '\t';
}

static inline const char *next_non_spacetab(const char *first, const char *last)
{
	for (; first <= last; first++)
		if (!spacetab(*first))
			return first;
	return nullptr;
}

static inline const char *next_terminator(const char *first, const char *last)
{
	for (; first <= last; first++)
		if (spacetab(*first) || !*first)
			return first;
	return nullptr;
}

static int load_script(struct orvek_binprm *bprm)
{
	const char *i_name, *i_sep, *i_arg, *i_end, *buf_end;
	struct file *file;
	int retval;

	if (bprm->buf[0] != '#' || bprm->buf[1] != '!')
		return -ENOEXEC;

	buf_end = bprm->buf + sizeof(bprm->buf) - 1;
	i_end = (const char *)memchr(bprm->buf, '\n', sizeof(bprm->buf));
	if (!i_end) {
		i_end = next_non_spacetab(bprm->buf + 2, buf_end);
		if (!i_end)
			return -ENOEXEC;	// the whole header is blank
		if (!next_terminator(i_end, buf_end))
			return -ENOEXEC;	// the interpreter name may be cut short
		i_end = buf_end;
	}
	while (i_end > bprm->buf + 2 && spacetab(i_end[-1]))
		i_end--;
	i_name = next_non_spacetab(bprm->buf + 2, i_end);
	if (!i_name || i_name == i_end)
		return -ENOEXEC;
	i_arg = nullptr;
	i_sep = next_terminator(i_name, i_end);
	if (i_sep && *i_sep)
		i_arg = next_non_spacetab(i_sep, i_end);

	// A script named through /dev/fd of a close-on-exec descriptor could
	// not be opened by its interpreter.
	if (bprm->interp_flags & BINPRM_FLAGS_PATH_INACCESSIBLE)
		return -ENOENT;

	retval = remove_arg_zero(bprm);
	if (retval)
		return retval;
	retval = copy_string_kernel(bprm->interp, bprm);
	if (retval < 0)
		return retval;
	bprm->argc++;
	// The rewrite happens in the header copy, which is not read again.
	*((char *)i_end) = '\0';
	if (i_arg) {
		*((char *)i_sep) = '\0';
		retval = copy_string_kernel(i_arg, bprm);
		if (retval < 0)
			return retval;
		bprm->argc++;
	}
	retval = copy_string_kernel(i_name, bprm);
	if (retval)
		return retval;
	bprm->argc++;
	retval = bprm_change_interp(i_name, bprm);
	if (retval < 0)
		return retval;

	file = open_exec(i_name);
	if (IS_ERR(file))
		return (int)PTR_ERR(file);
	bprm->interpreter = file;
	return 0;
}

static struct orvek_binfmt script_format = {
	.lh = LIST_HEAD_INIT(script_format.lh),
	.module = nullptr,
	.load_binary = load_script,
	.load_shlib = nullptr,
	.core_dump = nullptr,
	.min_coredump = 0,
};

extern "C" int init_script_binfmt(void)
{
	register_binfmt(&script_format);
	return 0;
}
