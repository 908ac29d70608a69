// Dynamic debug: the tables of debug print sites, the query language that
// switches them, the emit function and the class-controlling parameters.
//
// Locking: ddebug_lock (a mutex) guards the table list, every table's
// class maps, and every change of a descriptor's flags and static key;
// queries therefore run only where sleeping is allowed. The emit path
// takes no lock and reads the flags as they are.
#define pr_fmt(fmt) "dyndbg: " fmt

#include <orvek/bug.h>
#include <orvek/ctype.h>
#include <orvek/dynamic_debug.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/kernel.h>
#include <orvek/kstrtox.h>
#include <orvek/list.h>
#include <orvek/moduleparam.h>
#include <orvek/mutex.h>
#include <orvek/parser.h>
#include <orvek/preempt.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/slab.h>
#include <orvek/sprintf.h>
#include <orvek/string.h>
#include <orvek/string_helpers.h>
#include <orvek/uaccess.h>
#include <orvek/vsprintf.h>

// The kernel command line as the boot loader gave it (start-up code).
extern "C" char *saved_command_line;

// One registered module, or one contiguous run of a module name in the
// built-in array. Names and descriptors are borrowed from the owner.
struct ddebug_table {
	struct list_head link; // in ddebug_tables, under ddebug_lock
	struct list_head maps; // class maps, most recently attached first
	const char *mod_name;
	unsigned int num_ddebugs;
	struct _ddebug *ddebugs;
};

// One parsed query; the strings point into the query text (or at the
// caller's module name). Line bounds of 0 are not given.
struct ddebug_query {
	const char *filename;
	const char *module;
	const char *function;
	const char *format;
	const char *class_string;
	unsigned int first_lineno, last_lineno;
};

// A matching site's new flags are (old & mask) | flags.
struct flag_settings {
	unsigned int flags;
	unsigned int mask;
};

struct flagsbuf {
	char buf[7]; // the five letters and a NUL, or "_"
};

static LIST_HEAD(ddebug_tables);
static DEFINE_MUTEX(ddebug_lock);
static int verbose;
static bool ddebug_init_success __initdata;

#define vnpr_info(lvl, fmt, ...)                         \
	do {                                             \
		if (verbose >= (lvl))                    \
			pr_info(fmt, ##__VA_ARGS__);     \
	} while (0)
#define vpr_info(fmt, ...) vnpr_info(1, fmt, ##__VA_ARGS__)
#define v2pr_info(fmt, ...) vnpr_info(2, fmt, ##__VA_ARGS__)
#define v3pr_info(fmt, ...) vnpr_info(3, fmt, ##__VA_ARGS__)
#define v4pr_info(fmt, ...) vnpr_info(4, fmt, ##__VA_ARGS__)

#ifdef ORVEK_HOST_TEST
extern "C" void ddebug_test_set_verbose(int level)
{
	verbose = level;
}
#endif

static const struct {
	unsigned flag : 8;
	char opt_char;
} opt_array[] = {
	{_DPRINTK_FLAGS_PRINT, 'p'},
	{_DPRINTK_FLAGS_INCL_MODNAME, 'm'},
	{_DPRINTK_FLAGS_INCL_FUNCNAME, 'f'},
	{_DPRINTK_FLAGS_INCL_LINENO, 'l'},
	{_DPRINTK_FLAGS_INCL_TID, 't'},
	{_DPRINTK_FLAGS_NONE, '_'},
};

static char *ddebug_describe_flags(unsigned int flags, struct flagsbuf *fb)
{
	char *p = fb->buf;

	for (size_t i = 0; i < ARRAY_SIZE(opt_array); i++)
		if (flags & opt_array[i].flag)
			*p++ = opt_array[i].opt_char;
	if (p == fb->buf)
		*p++ = '_';
	*p = '\0';
	return fb->buf;
}

static const char *kbasename(const char *path)
{
	const char *tail = strrchr(path, '/');

	return tail ? tail + 1 : path;
}

static void vpr_info_dq(const struct ddebug_query *query, const char *msg)
{
	int fmtlen = 0;

	if (verbose < 3)
		return;
	// The format is shown without its trailing newlines.
	if (query->format) {
		fmtlen = (int)strlen(query->format);
		while (fmtlen && query->format[fmtlen - 1] == '\n')
			fmtlen--;
	}
	pr_info("%s: func=\"%s\" file=\"%s\" module=\"%s\" format=\"%.*s\" lineno=%u-%u class=%s\n", msg,
		query->function ?: "", query->filename ?: "", query->module ?: "", fmtlen, query->format ?: "",
		query->first_lineno, query->last_lineno, query->class_string ?: "");
}

// The map of dt that names class_string, with its class id.
static struct ddebug_class_map *ddebug_find_valid_class(struct ddebug_table *dt, const char *class_string,
							 int *class_id)
{
	struct ddebug_class_map *map;

	list_for_each_entry(map, &dt->maps, link) {
		int idx = match_string(map->class_names, map->length, class_string);
		if (idx >= 0) {
			*class_id = idx + map->base;
			return map;
		}
	}
	*class_id = -ENOENT;
	return nullptr;
}

static bool ddebug_site_matches(const struct ddebug_query *query, const struct _ddebug *dp)
{
	if (query->filename && !match_wildcard(query->filename, dp->filename) &&
	    !match_wildcard(query->filename, kbasename(dp->filename)))
		return false;
	if (query->function && !match_wildcard(query->function, dp->function))
		return false;
	if (query->format) {
		if (*query->format == '^') {
			const char *prefix = query->format + 1;
			if (strncmp(dp->format, prefix, strlen(prefix)))
				return false;
		} else if (!strstr(dp->format, query->format)) {
			return false;
		}
	}
	if (query->first_lineno && dp->lineno < query->first_lineno)
		return false;
	if (query->last_lineno && dp->lineno > query->last_lineno)
		return false;
	return true;
}

// Applies modifiers to every site the query selects; returns the number
// of matching sites, changed or not.
static int ddebug_change(const struct ddebug_query *query, struct flag_settings *modifiers)
{
	struct ddebug_table *dt;
	unsigned int nfound = 0;
	struct flagsbuf fbuf, nbuf;
	int valid_class;

	mutex_lock(&ddebug_lock);
	list_for_each_entry(dt, &ddebug_tables, link) {
		if (query->module && !match_wildcard(query->module, dt->mod_name))
			continue;

		if (query->class_string) {
			if (!ddebug_find_valid_class(dt, query->class_string, &valid_class))
				continue;
		} else {
			// Sites in a class are reached only by naming the class.
			valid_class = _DPRINTK_CLASS_DFLT;
		}

		for (unsigned int i = 0; i < dt->num_ddebugs; i++) {
			struct _ddebug *dp = &dt->ddebugs[i];

			if ((int)dp->class_id != valid_class || !ddebug_site_matches(query, dp))
				continue;
			nfound++;

			unsigned int newflags = (dp->flags & modifiers->mask) | modifiers->flags;
			if (newflags == dp->flags)
				continue;
			if (dp->flags & _DPRINTK_FLAGS_PRINT) {
				if (!(newflags & _DPRINTK_FLAGS_PRINT))
					static_key_disable(&dp->key.dd_key_true.key);
			} else if (newflags & _DPRINTK_FLAGS_PRINT) {
				static_key_enable(&dp->key.dd_key_true.key);
			}
			v4pr_info("changed %s:%d [%s]%s %s => %s\n", dp->filename, dp->lineno, dt->mod_name,
				  dp->function, ddebug_describe_flags(dp->flags, &fbuf),
				  ddebug_describe_flags(newflags, &nbuf));
			dp->flags = newflags;
		}
	}
	mutex_unlock(&ddebug_lock);

	if (!nfound && verbose)
		pr_info("no matches for query\n");
	vpr_info_dq(query, nfound ? "applied" : "no-match");
	return (int)nfound;
}

// Splits buf in place into at most maxwords words. A word is a run of
// non-space bytes, or anything between a pair of the same quote; a "#"
// where a word would begin ends the text.
static int ddebug_tokenize(char *buf, char *words[], int maxwords)
{
	int nwords = 0;

	while (*buf) {
		char *end;

		buf = skip_spaces(buf);
		if (!*buf || *buf == '#')
			break;

		if (*buf == '"' || *buf == '\'') {
			int quote = *buf++;
			for (end = buf; *end && *end != quote; end++)
				;
			if (!*end) {
				pr_err("unclosed quote: %s\n", buf);
				return -EINVAL;
			}
		} else {
			for (end = buf; *end && !isspace(*end); end++)
				;
		}

		if (nwords == maxwords) {
			pr_err("too many words, legal max <=%d\n", maxwords);
			return -EINVAL;
		}
		if (*end)
			*end++ = '\0';
		words[nwords++] = buf;
		buf = end;
	}

	if (verbose >= 3) {
		pr_info("split into words:");
		for (int i = 0; i < nwords; i++)
			pr_cont(" \"%s\"", words[i]);
		pr_cont("\n");
	}
	return nwords;
}

static int parse_lineno(const char *str, unsigned int *val)
{
	if (*str == '\0') {
		*val = 0;
		return 0;
	}
	if (kstrtouint(str, 10, val) < 0) {
		pr_err("bad line-number: %s\n", str);
		return -EINVAL;
	}
	return 0;
}

// N, N-M, N- or -M; a bound of 0 is no bound.
static int parse_linerange(struct ddebug_query *query, char *first)
{
	char *last = strchr(first, '-');

	if (query->first_lineno || query->last_lineno) {
		pr_err("match-spec: line used 2x\n");
		return -EINVAL;
	}
	if (last)
		*last++ = '\0';
	if (parse_lineno(first, &query->first_lineno) < 0)
		return -EINVAL;
	if (last) {
		if (parse_lineno(last, &query->last_lineno) < 0)
			return -EINVAL;
		if (query->last_lineno == 0)
			query->last_lineno = UINT_MAX;
		if (query->last_lineno < query->first_lineno) {
			pr_err("last-line:%d < 1st-line:%d\n", query->last_lineno, query->first_lineno);
			return -EINVAL;
		}
	} else {
		query->last_lineno = query->first_lineno;
	}
	v3pr_info("parsed line %d-%d\n", query->first_lineno, query->last_lineno);
	return 0;
}

static int check_set(const char **dest, char *src, const char *name)
{
	if (*dest) {
		pr_err("match-spec:%s val:%s overridden by %s\n", name, *dest, src);
		return -EINVAL;
	}
	*dest = src;
	return 0;
}

// The keyword-value pairs in front of the flags word.
static int ddebug_parse_query(char *words[], int nwords, struct ddebug_query *query, const char *modname)
{
	int rc = 0;

	if (nwords % 2 != 0) {
		pr_err("expecting pairs of match-spec <value>\n");
		return -EINVAL;
	}

	for (int i = 0; i < nwords; i += 2) {
		char *keyword = words[i];
		char *arg = words[i + 1];

		if (!strcmp(keyword, "func")) {
			rc = check_set(&query->function, arg, "func");
		} else if (!strcmp(keyword, "file")) {
			if (check_set(&query->filename, arg, "file"))
				return -EINVAL;
			// "file path:func" or "file path:lines".
			char *fline = strchr(arg, ':');
			if (!fline)
				continue;
			*fline++ = '\0';
			if (isalpha(*fline) || *fline == '*' || *fline == '?') {
				if (check_set(&query->function, fline, "func"))
					return -EINVAL;
			} else if (parse_linerange(query, fline)) {
				return -EINVAL;
			}
		} else if (!strcmp(keyword, "module")) {
			rc = check_set(&query->module, arg, "module");
		} else if (!strcmp(keyword, "format")) {
			string_unescape_inplace(arg, UNESCAPE_SPACE | UNESCAPE_OCTAL | UNESCAPE_SPECIAL);
			rc = check_set(&query->format, arg, "format");
		} else if (!strcmp(keyword, "line")) {
			if (parse_linerange(query, arg))
				return -EINVAL;
		} else if (!strcmp(keyword, "class")) {
			rc = check_set(&query->class_string, arg, "class");
		} else {
			pr_err("unknown keyword \"%s\"\n", keyword);
			return -EINVAL;
		}
		if (rc)
			return rc;
	}
	if (!query->module && modname)
		query->module = modname;

	vpr_info_dq(query, "parsed");
	return 0;
}

// "+", "-" or "=" followed by flag letters.
static int ddebug_parse_flags(const char *str, struct flag_settings *modifiers)
{
	int op;

	switch (*str) {
	case '+':
	case '-':
	case '=':
		op = *str++;
		break;
	default:
		pr_err("bad flag-op %c, at start of %s\n", *str, str);
		return -EINVAL;
	}
	v3pr_info("op='%c'\n", op);

	for (; *str; ++str) {
		int i;
		for (i = (int)ARRAY_SIZE(opt_array) - 1; i >= 0; i--) {
			if (*str == opt_array[i].opt_char) {
				modifiers->flags |= opt_array[i].flag;
				break;
			}
		}
		if (i < 0) {
			pr_err("unknown flag '%c'\n", *str);
			return -EINVAL;
		}
	}
	v3pr_info("flags=0x%x\n", modifiers->flags);

	switch (op) {
	case '=':
		modifiers->mask = 0;
		break;
	case '+':
		modifiers->mask = ~0U;
		break;
	case '-':
		modifiers->mask = ~modifiers->flags;
		modifiers->flags = 0;
		break;
	}
	v3pr_info("*flagsp=0x%x *maskp=0x%x\n", modifiers->flags, modifiers->mask);
	return 0;
}

#define MAXWORDS 9

static int ddebug_exec_query(char *query_string, const char *modname)
{
	struct flag_settings modifiers = {};
	struct ddebug_query query = {};
	char *words[MAXWORDS];
	int nwords;

	nwords = ddebug_tokenize(query_string, words, MAXWORDS);
	if (nwords <= 0) {
		pr_err("tokenize failed\n");
		return -EINVAL;
	}
	// The flags word comes last, so the rest are keyword-value pairs.
	if (ddebug_parse_flags(words[nwords - 1], &modifiers)) {
		pr_err("flags parse failed\n");
		return -EINVAL;
	}
	if (ddebug_parse_query(words, nwords - 1, &query, modname)) {
		pr_err("query parse failed\n");
		return -EINVAL;
	}
	return ddebug_change(&query, &modifiers);
}

extern "C" int ddebug_exec_queries(char *query, const char *modname)
{
	char *split;
	int i = 0, errs = 0, exitcode = 0, rc, nfound = 0;

	for (; query; query = split) {
		split = strpbrk(query, ";\n");
		if (split)
			*split++ = '\0';

		query = skip_spaces(query);
		if (!*query || *query == '#')
			continue;

		vpr_info("query %d: \"%s\" mod:%s\n", i, query, modname ?: "*");

		rc = ddebug_exec_query(query, modname);
		if (rc < 0) {
			errs++;
			exitcode = rc;
		} else {
			nfound += rc;
		}
		i++;
	}
	if (i)
		v2pr_info("processed %d queries, with %d matches, %d errs\n", i, nfound, errs);

	return exitcode ?: nfound;
}

// --- Class parameters -----------------------------------------------------

// The low width bits; class maps hold at most 63 classes.
static unsigned long classmap_bitmask(long width)
{
	if (width <= 0)
		return 0;
	return width >= BITS_PER_LONG ? ~0UL : (1UL << width) - 1;
}

static bool classmap_test_bit(int bit, unsigned long bits)
{
	return bit < BITS_PER_LONG && (bits >> bit) & 1;
}

#define FMT_QUERY_SIZE 128

// Runs "class NAME +flags" or "-flags" for every class whose bit differs
// between old_bits and new_bits; the total of the matches.
static int ddebug_apply_class_bitmap(const struct ddebug_class_param *dcp, const unsigned long *new_bits,
				     const unsigned long *old_bits)
{
	const struct ddebug_class_map *map = dcp->map;
	char query[FMT_QUERY_SIZE];
	int matches = 0;

	v2pr_info("apply: 0x%lx to: 0x%lx\n", *new_bits, *old_bits);

	for (int bi = 0; bi < map->length; bi++) {
		bool on = classmap_test_bit(bi, *new_bits);
		if (on == classmap_test_bit(bi, *old_bits))
			continue;
		snprintf(query, FMT_QUERY_SIZE, "class %s %c%s", map->class_names[bi], on ? '+' : '-', dcp->flags);
		int ct = ddebug_exec_queries(query, nullptr);
		matches += ct;
		v2pr_info("bit_%d: %d matches on class: %s -> 0x%lx\n", bi, ct, map->class_names[bi], *new_bits);
	}
	return matches;
}

// "NAME,-NAME,+NAME" for the two name-based map types.
static int param_set_dyndbg_classnames(const char *instr, const struct kernel_param *kp)
{
	const struct ddebug_class_param *dcp = (const struct ddebug_class_param *)kp->arg;
	const struct ddebug_class_map *map = dcp->map;
	unsigned long curr_bits, old_bits;
	char *cl_str, *p, *tmp;
	int totct = 0;

	tmp = kstrdup(instr, GFP_KERNEL);
	if (!tmp)
		return -ENOMEM;
	p = strchr(tmp, '\n');
	if (p)
		*p = '\0';

	// A level map stores an unsigned int, not a word of bits.
	if (map->map_type == DD_CLASS_TYPE_LEVEL_NAMES)
		curr_bits = old_bits = *dcp->lvl;
	else
		curr_bits = old_bits = *dcp->bits;
	vpr_info("\"%s\" > %s:0x%lx\n", tmp, kp->name, curr_bits);

	for (cl_str = tmp; cl_str; cl_str = p) {
		bool wanted;

		p = strchr(cl_str, ',');
		if (p)
			*p++ = '\0';

		if (*cl_str == '-') {
			wanted = false;
			cl_str++;
		} else {
			wanted = true;
			if (*cl_str == '+')
				cl_str++;
		}
		int cls_id = match_string(map->class_names, map->length, cl_str);
		if (cls_id < 0) {
			pr_err("%s unknown to %s\n", cl_str, kp->name);
			continue;
		}

		if (map->map_type == DD_CLASS_TYPE_DISJOINT_NAMES) {
			if (classmap_test_bit(cls_id, curr_bits) == wanted) {
				v3pr_info("no change on %s\n", cl_str);
				continue;
			}
			curr_bits ^= 1UL << cls_id;
			totct += ddebug_apply_class_bitmap(dcp, &curr_bits, dcp->bits);
			*dcp->bits = curr_bits;
			v2pr_info("%s: changed bit %d:%s\n", kp->name, cls_id, map->class_names[cls_id]);
		} else {
			unsigned int level = cls_id + (wanted ? 1 : 0);
			old_bits = classmap_bitmask(*dcp->lvl);
			curr_bits = classmap_bitmask(level);
			totct += ddebug_apply_class_bitmap(dcp, &curr_bits, &old_bits);
			*dcp->lvl = level;
			v2pr_info("%s: changed bit-%d: \"%s\" %lx->%lx\n", kp->name, cls_id, map->class_names[cls_id],
				  old_bits, curr_bits);
		}
	}
	kfree(tmp);
	vpr_info("total matches: %d\n", totct);
	return 0;
}

extern "C" int param_set_dyndbg_classes(const char *instr, const struct kernel_param *kp)
{
	const struct ddebug_class_param *dcp = (const struct ddebug_class_param *)kp->arg;
	const struct ddebug_class_map *map = dcp->map;
	unsigned long long inrep;
	unsigned long new_bits, old_bits;
	int totct = 0;

	switch (map->map_type) {
	case DD_CLASS_TYPE_DISJOINT_NAMES:
	case DD_CLASS_TYPE_LEVEL_NAMES:
		return param_set_dyndbg_classnames(instr, kp);
	case DD_CLASS_TYPE_DISJOINT_BITS:
	case DD_CLASS_TYPE_LEVEL_NUM:
		if (kstrtoull(instr, 0, &inrep)) {
			pr_err("expecting numeric input: %s > %s\n", instr, kp->name);
			return -EINVAL;
		}
		break;
	default:
		pr_err("%s: bad map type: %d\n", kp->name, map->map_type);
		return -EINVAL;
	}

	if (map->map_type == DD_CLASS_TYPE_DISJOINT_BITS) {
		unsigned long mask = classmap_bitmask(map->length);
		new_bits = (unsigned long)inrep;
		if (new_bits & ~mask) {
			pr_warn("%s: input: 0x%lx exceeds mask: 0x%lx, masking\n", kp->name, new_bits, mask);
			new_bits &= mask;
		}
		v2pr_info("bits:%lx > %s\n", new_bits, kp->name);
		totct += ddebug_apply_class_bitmap(dcp, &new_bits, dcp->bits);
		*dcp->bits = new_bits;
	} else {
		if (inrep > (unsigned long long)map->length) {
			pr_warn("%s: level:%ld exceeds max:%d, clamping\n", kp->name, (long)inrep, map->length);
			inrep = map->length;
		}
		old_bits = classmap_bitmask(*dcp->lvl);
		new_bits = classmap_bitmask((long)inrep);
		v2pr_info("lvl:%ld bits:0x%lx > %s\n", (long)inrep, new_bits, kp->name);
		totct += ddebug_apply_class_bitmap(dcp, &new_bits, &old_bits);
		*dcp->lvl = (unsigned int)inrep;
	}
	vpr_info("%s: total matches: %d\n", kp->name, totct);
	return 0;
}

extern "C" int param_get_dyndbg_classes(char *buffer, const struct kernel_param *kp)
{
	const struct ddebug_class_param *dcp = (const struct ddebug_class_param *)kp->arg;
	const struct ddebug_class_map *map = dcp->map;

	switch (map->map_type) {
	case DD_CLASS_TYPE_DISJOINT_NAMES:
	case DD_CLASS_TYPE_DISJOINT_BITS:
		return scnprintf(buffer, 4096, "0x%lx\n", *dcp->bits);
	case DD_CLASS_TYPE_LEVEL_NAMES:
	case DD_CLASS_TYPE_LEVEL_NUM:
		return scnprintf(buffer, 4096, "%d\n", *dcp->lvl);
	default:
		return -EPERM;
	}
}

extern "C" const struct kernel_param_ops param_ops_dyndbg_classes = {
	.flags = 0,
	.set = param_set_dyndbg_classes,
	.get = param_get_dyndbg_classes,
	.free = nullptr,
};

// --- Control file ---------------------------------------------------------

#define USER_BUF_PAGE 4096

extern "C" ssize_t ddebug_proc_write(struct file *file, const char __user *ubuf, size_t len, s64 *offp)
{
	(void)file;
	if (len == 0)
		return 0;
	if (len > USER_BUF_PAGE - 1) {
		pr_warn("expected <%d bytes into control\n", USER_BUF_PAGE);
		return -E2BIG;
	}
	char *tmpbuf = (char *)memdup_user_nul(ubuf, len);
	if (IS_ERR(tmpbuf))
		return PTR_ERR(tmpbuf);
	v2pr_info("read %zu bytes from userspace\n", len);

	int ret = ddebug_exec_queries(tmpbuf, nullptr);
	kfree(tmpbuf);
	if (ret < 0)
		return ret;

	*offp += len;
	return (ssize_t)len;
}

// --- Emitting -------------------------------------------------------------

#define PREFIX_SIZE 64

static int remaining(int wrote)
{
	return wrote < PREFIX_SIZE ? PREFIX_SIZE - wrote : 0;
}

static char *dyndbg_prefix_pos(char *buf, int wrote)
{
	return wrote < PREFIX_SIZE ? buf + wrote : buf + PREFIX_SIZE;
}

// Builds the prefix that the m, f, l and t flags ask for into a zeroed
// 64-byte buffer, cut to 63 characters.
static char *__dynamic_emit_prefix(const struct _ddebug *desc, char *buf)
{
	int pos_after_tid;
	int pos = 0;

	if (!(desc->flags & _DPRINTK_FLAGS_INCL_ANY))
		return buf;

	if (desc->flags & _DPRINTK_FLAGS_INCL_TID) {
		if (in_interrupt())
			pos += snprintf(dyndbg_prefix_pos(buf, pos), remaining(pos), "<intr> ");
		else
			pos += snprintf(dyndbg_prefix_pos(buf, pos), remaining(pos), "[%d] ", task_pid_nr(current));
	}
	pos_after_tid = pos;
	if (desc->flags & _DPRINTK_FLAGS_INCL_MODNAME)
		pos += snprintf(dyndbg_prefix_pos(buf, pos), remaining(pos), "%s:", desc->modname);
	if (desc->flags & _DPRINTK_FLAGS_INCL_FUNCNAME)
		pos += snprintf(dyndbg_prefix_pos(buf, pos), remaining(pos), "%s:", desc->function);
	if (desc->flags & _DPRINTK_FLAGS_INCL_LINENO)
		pos += snprintf(dyndbg_prefix_pos(buf, pos), remaining(pos), "%d:", desc->lineno);
	if (pos - pos_after_tid)
		pos += snprintf(dyndbg_prefix_pos(buf, pos), remaining(pos), " ");
	if (pos >= PREFIX_SIZE)
		buf[PREFIX_SIZE - 1] = '\0';
	return buf;
}

extern "C" void __dynamic_pr_debug(struct _ddebug *descriptor, const char *fmt, ...)
{
	char buf[PREFIX_SIZE] = "";
	struct va_format vaf;
	va_list args;

	BUG_ON(!descriptor);
	BUG_ON(!fmt);

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	printk(KERN_DEBUG "%s%pV", __dynamic_emit_prefix(descriptor, buf), &vaf);
	va_end(args);
}

// --- Registration ---------------------------------------------------------

// Attaches the maps of dt's module, in array order, each at the head of
// dt->maps. A map already attached to a table stays there: a list node
// can be in one list only.
static void ddebug_attach_module_classes(struct ddebug_table *dt, struct ddebug_class_map *classes,
					 unsigned int num_classes)
{
	struct ddebug_class_map *cm = classes;
	int ct = 0;

	for (unsigned int i = 0; i < num_classes; i++, cm++) {
		if (strcmp(cm->mod_name, dt->mod_name) || cm->link.next)
			continue;
		v2pr_info("class[%u]: module:%s base:%d len:%d ty:%d\n", i, cm->mod_name, cm->base, cm->length,
			  cm->map_type);
		for (int j = 0; j < cm->length; j++)
			v3pr_info(" %d: %d %s\n", j + cm->base, j, cm->class_names[j]);
		list_add(&cm->link, &dt->maps);
		ct++;
	}
	if (ct)
		vpr_info("module:%s attached %d classes\n", dt->mod_name, ct);
}

extern "C" int ddebug_add_module(struct _ddebug_info *di, const char *modname)
{
	struct ddebug_table *dt;

	v3pr_info("add-module: %s.%d sites\n", modname, di->num_descs);
	if (!di->num_descs) {
		v3pr_info(" skip %s\n", modname);
		return 0;
	}

	dt = (struct ddebug_table *)kzalloc(sizeof(*dt), GFP_KERNEL);
	if (!dt) {
		pr_err("error adding module: %s\n", modname);
		return -ENOMEM;
	}
	dt->mod_name = modname;
	dt->ddebugs = di->descs;
	dt->num_ddebugs = di->num_descs;
	INIT_LIST_HEAD(&dt->link);
	INIT_LIST_HEAD(&dt->maps);

	mutex_lock(&ddebug_lock);
	if (di->classes && di->num_classes)
		ddebug_attach_module_classes(dt, di->classes, di->num_classes);
	list_add_tail(&dt->link, &ddebug_tables);
	mutex_unlock(&ddebug_lock);

	vpr_info("%3u debug prints in module %s\n", di->num_descs, modname);
	return 0;
}

// Unlinks dt and its maps (which belong to the module) and frees dt.
// Caller holds ddebug_lock.
static void ddebug_table_free(struct ddebug_table *dt)
{
	while (!list_empty(&dt->maps)) {
		struct list_head *m = dt->maps.next;
		list_del(m);
		m->next = m->prev = nullptr;
	}
	list_del_init(&dt->link);
	kfree(dt);
}

extern "C" int ddebug_remove_module(const char *mod_name)
{
	struct ddebug_table *dt, *nextdt;
	int ret = -ENOENT;

	mutex_lock(&ddebug_lock);
	list_for_each_entry_safe(dt, nextdt, &ddebug_tables, link) {
		if (dt->mod_name == mod_name) {
			ddebug_table_free(dt);
			ret = 0;
			break;
		}
	}
	mutex_unlock(&ddebug_lock);
	if (!ret)
		v2pr_info("removed module \"%s\"\n", mod_name);
	return ret;
}

static void ddebug_remove_all_tables(void)
{
	mutex_lock(&ddebug_lock);
	while (!list_empty(&ddebug_tables))
		ddebug_table_free(list_entry(ddebug_tables.next, struct ddebug_table, link));
	mutex_unlock(&ddebug_lock);
}

// "dyndbg" or "<module>.dyndbg": runs val ("+p" without one) for that
// module; any other parameter gives on_err.
static int ddebug_dyndbg_param_cb(char *param, char *val, const char *modname, int on_err)
{
	char plus_p[] = "+p";
	char *sep = strchr(param, '.');

	if (sep) {
		*sep = '\0';
		modname = param;
		param = sep + 1;
	}
	if (strcmp(param, "dyndbg"))
		return on_err;

	ddebug_exec_queries(val ? val : plus_p, modname);
	return 0;
}

static int __init ddebug_dyndbg_boot_param_cb(char *param, char *val, const char *unused, void *arg)
{
	(void)unused;
	(void)arg;
	vpr_info("%s=\"%s\"\n", param, val);
	return ddebug_dyndbg_param_cb(param, val, nullptr, 0);
}

extern "C" int ddebug_dyndbg_module_param_cb(char *param, char *val, const char *module)
{
	vpr_info("module: %s %s=\"%s\"\n", module, param, val);
	return ddebug_dyndbg_param_cb(param, val, module, -ENOENT);
}

// Claims "dyndbg=" so that it is not passed on to the first program; the
// options are applied by start-up from the saved command line.
static int __init dyndbg_setup(char *str)
{
	(void)str;
	return 1;
}
__setup("dyndbg=", dyndbg_setup);

extern "C" int __init dynamic_debug_init(void)
{
	struct _ddebug *iter, *iter_mod_start;
	struct _ddebug_info di = {
		.descs = __start___dyndbg,
		.classes = __start___dyndbg_classes,
		.num_descs = (unsigned int)(__stop___dyndbg - __start___dyndbg),
		.num_classes = (unsigned int)(__stop___dyndbg_classes - __start___dyndbg_classes),
	};
	unsigned int total = di.num_descs, mod_sites = 0;
	int tables = 0;
	const char *modname;

	if (!total) {
		pr_warn("_ddebug table is empty in a CONFIG_DYNAMIC_DEBUG build\n");
		return 1;
	}

	// Every run of one module name becomes a table of its own.
	iter = iter_mod_start = __start___dyndbg;
	modname = iter->modname;
	for (; iter < __stop___dyndbg; iter++, mod_sites++) {
		if (strcmp(modname, iter->modname)) {
			di.num_descs = mod_sites;
			di.descs = iter_mod_start;
			if (ddebug_add_module(&di, modname))
				goto out_err;
			tables++;
			mod_sites = 0;
			modname = iter->modname;
			iter_mod_start = iter;
		}
	}
	di.num_descs = mod_sites;
	di.descs = iter_mod_start;
	if (ddebug_add_module(&di, modname))
		goto out_err;
	tables++;

	ddebug_init_success = true;
	vpr_info("%d prdebugs in %d modules, %d KiB in ddebug tables, %d kiB in __dyndbg section\n", (int)total,
		 tables, (int)((tables * sizeof(struct ddebug_table)) >> 10),
		 (int)((total * sizeof(struct _ddebug)) >> 10));
	if (di.num_classes)
		v2pr_info("  %d builtin ddebug class-maps\n", di.num_classes);

	// The boot options, in the order written, against the built-in tables.
	if (saved_command_line) {
		char *cmdline = kstrdup(saved_command_line, GFP_KERNEL);
		if (cmdline) {
			parse_args("dyndbg params", cmdline, nullptr, 0, 0, 0, nullptr, ddebug_dyndbg_boot_param_cb);
			kfree(cmdline);
		}
	}
	return 0;

out_err:
	ddebug_remove_all_tables();
	return 0;
}

// The control files need debugfs, proc and the sequential-file layer; until
// they exist only the check of start-up is done here.
extern "C" int __init dynamic_debug_init_control(void)
{
	if (!ddebug_init_success)
		return -ENODEV;
	return 0;
}
