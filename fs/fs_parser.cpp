// Mount-parameter parser: matches one parameter against a file system's
// table and converts its value.
#include <orvek/errno.h>
#include <orvek/fs_context.h>
#include <orvek/fs_parser.h>
#include <orvek/kstrtox.h>
#include <orvek/printk.h>
#include <orvek/string.h>

// Kept sorted by name: lookup_constant and the validation rely on it.
constinit const struct constant_table bool_names[] = {
	{ "0", 0 }, { "1", 1 }, { "false", 0 }, { "no", 0 }, { "true", 1 }, { "yes", 1 }, { nullptr, 0 },
};

static const struct constant_table *__lookup_constant(const struct constant_table *tbl, const char *name)
{
	for (; tbl->name; tbl++)
		if (strcmp(name, tbl->name) == 0)
			return tbl;
	return nullptr;
}

extern "C" int lookup_constant(const struct constant_table *tbl, const char *name, int not_found)
{
	const struct constant_table *p = __lookup_constant(tbl, name);
	return p ? p->value : not_found;
}

static bool is_flag(const struct fs_parameter_spec *p)
{
	return p->type == nullptr;
}

static const struct fs_parameter_spec *fs_lookup_key(const struct fs_parameter_spec *p,
						     struct fs_parameter *param, bool *negated)
{
	const struct fs_parameter_spec *other = nullptr;
	bool want_flag = param->type == fs_value_is_flag;
	const char *key = param->key;

	*negated = false;
	for (const struct fs_parameter_spec *q = p; q->name; q++) {
		if (strcmp(q->name, key) != 0)
			continue;
		if (is_flag(q) == want_flag)
			return q;
		other = q;
	}
	// "no" alone names nothing to negate.
	if (want_flag && key[0] == 'n' && key[1] == 'o' && key[2]) {
		for (const struct fs_parameter_spec *q = p; q->name; q++) {
			if ((q->flags & FSP_NEG_WITH_NO) && strcmp(q->name, key + 2) == 0) {
				*negated = true;
				return q;
			}
		}
	}
	return other;
}

extern "C" int __fs_parse(struct p_log *log, const struct fs_parameter_spec *desc, struct fs_parameter *param,
			  struct fs_parse_result *result)
{
	const struct fs_parameter_spec *p;

	result->uint_64 = 0;
	p = fs_lookup_key(desc, param, &result->negated);
	if (!p)
		return -ENOPARAM;

	if (p->flags & FSP_DEPRECATED)
		warn_plog(log, "Deprecated parameter '%s'", param->key);

	if (is_flag(p)) {
		if (param->type != fs_value_is_flag)
			return inval_plog(log, "Unexpected value for '%s'", param->key);
		result->boolean = !result->negated;
	} else {
		int ret = p->type(log, p, param, result);
		if (ret)
			return ret;
	}
	return p->opt;
}

extern "C" int fs_parse(struct fs_context *fc, const struct fs_parameter_spec *desc, struct fs_parameter *param,
			struct fs_parse_result *result)
{
	return __fs_parse(&fc->log, desc, param, result);
}

static int fs_param_bad_value(struct p_log *log, struct fs_parameter *param)
{
	return inval_plog(log, "Bad value for '%s'", param->key);
}

// A string value; an empty one with FSP_CAN_BE_EMPTY is accepted as 0 and
// reported through *empty.
static int string_value(struct p_log *log, const struct fs_parameter_spec *p, struct fs_parameter *param,
			bool *empty)
{
	*empty = false;
	if (param->type != fs_value_is_string)
		return fs_param_bad_value(log, param);
	if (!*param->string && (p->flags & FSP_CAN_BE_EMPTY))
		*empty = true;
	return 0;
}

extern "C" int fs_param_is_bool(struct p_log *log, const struct fs_parameter_spec *p,
				struct fs_parameter *param, struct fs_parse_result *result)
{
	bool empty;
	int ret = string_value(log, p, param, &empty);
	if (ret || empty)
		return ret;
	int b = lookup_constant(bool_names, param->string, -1);
	if (b == -1)
		return fs_param_bad_value(log, param);
	result->boolean = b != 0;
	return 0;
}

extern "C" int fs_param_is_u32(struct p_log *log, const struct fs_parameter_spec *p,
			       struct fs_parameter *param, struct fs_parse_result *result)
{
	bool empty;
	int ret = string_value(log, p, param, &empty);
	if (ret || empty)
		return ret;
	unsigned int base = (unsigned int)(unsigned long)p->data;
	if (kstrtouint(param->string, base, &result->uint_32) < 0)
		return fs_param_bad_value(log, param);
	return 0;
}

extern "C" int fs_param_is_s32(struct p_log *log, const struct fs_parameter_spec *p,
			       struct fs_parameter *param, struct fs_parse_result *result)
{
	bool empty;
	int ret = string_value(log, p, param, &empty);
	if (ret || empty)
		return ret;
	if (kstrtoint(param->string, 0, &result->int_32) < 0)
		return fs_param_bad_value(log, param);
	return 0;
}

extern "C" int fs_param_is_u64(struct p_log *log, const struct fs_parameter_spec *p,
			       struct fs_parameter *param, struct fs_parse_result *result)
{
	bool empty;
	int ret = string_value(log, p, param, &empty);
	if (ret || empty)
		return ret;
	unsigned long long v;
	if (kstrtoull(param->string, 0, &v) < 0)
		return fs_param_bad_value(log, param);
	result->uint_64 = v;
	return 0;
}

extern "C" int fs_param_is_enum(struct p_log *log, const struct fs_parameter_spec *p,
				struct fs_parameter *param, struct fs_parse_result *result)
{
	bool empty;
	int ret = string_value(log, p, param, &empty);
	if (ret || empty)
		return ret;
	const struct constant_table *c =
		__lookup_constant(static_cast<const struct constant_table *>(p->data), param->string);
	if (!c)
		return fs_param_bad_value(log, param);
	result->uint_32 = (unsigned int)c->value;
	return 0;
}

extern "C" int fs_param_is_string(struct p_log *log, const struct fs_parameter_spec *p,
				  struct fs_parameter *param, struct fs_parse_result *)
{
	if (param->type != fs_value_is_string || (!*param->string && !(p->flags & FSP_CAN_BE_EMPTY)))
		return fs_param_bad_value(log, param);
	return 0;
}

extern "C" int fs_param_is_blob(struct p_log *log, const struct fs_parameter_spec *,
				struct fs_parameter *param, struct fs_parse_result *)
{
	if (param->type != fs_value_is_blob)
		return fs_param_bad_value(log, param);
	return 0;
}

extern "C" int fs_param_is_fd(struct p_log *log, const struct fs_parameter_spec *p,
			      struct fs_parameter *param, struct fs_parse_result *result)
{
	switch (param->type) {
	case fs_value_is_string: {
		bool empty;
		int ret = string_value(log, p, param, &empty);
		if (ret || empty)
			return ret;
		if (kstrtouint(param->string, 0, &result->uint_32) < 0 || result->uint_32 > 2147483647U)
			return fs_param_bad_value(log, param);
		return 0;
	}
	case fs_value_is_file:
		if (param->dirfd < 0)
			return fs_param_bad_value(log, param);
		result->uint_32 = (unsigned int)param->dirfd;
		return 0;
	default:
		return fs_param_bad_value(log, param);
	}
}

// Markers: the value is resolved later with fs_lookup_param.
extern "C" int fs_param_is_blockdev(struct p_log *, const struct fs_parameter_spec *, struct fs_parameter *,
				    struct fs_parse_result *)
{
	return 0;
}

extern "C" int fs_param_is_path(struct p_log *, const struct fs_parameter_spec *, struct fs_parameter *,
				struct fs_parse_result *)
{
	return 0;
}

extern "C" bool validate_constant_table(const struct constant_table *tbl, size_t tbl_size, int low, int high,
					int special)
{
	bool good = true;

	if (tbl_size == 0) {
		pr_warn("VALIDATE C-TBL: Empty\n");
		return true;
	}
	for (size_t i = 0; i < tbl_size; i++) {
		if (!tbl[i].name) {
			pr_err("VALIDATE C-TBL[%zu]: Null\n", i);
			good = false;
		} else if (i > 0 && tbl[i - 1].name) {
			int c = strcmp(tbl[i - 1].name, tbl[i].name);
			if (c == 0) {
				pr_err("VALIDATE C-TBL[%zu]: Duplicate %s\n", i, tbl[i].name);
				good = false;
			}
			if (c > 0) {
				pr_err("VALIDATE C-TBL[%zu]: Missorted %s>=%s\n", i, tbl[i - 1].name, tbl[i].name);
				good = false;
			}
		}
		if (tbl[i].value != special && (tbl[i].value < low || tbl[i].value > high)) {
			pr_err("VALIDATE C-TBL[%zu]: %s->%d const out of range (%d-%d)\n", i, tbl[i].name,
			       tbl[i].value, low, high);
			good = false;
		}
	}
	return good;
}

extern "C" bool fs_validate_description(const char *name, const struct fs_parameter_spec *desc)
{
	bool good = true;

	for (const struct fs_parameter_spec *param = desc; param->name; param++) {
		for (const struct fs_parameter_spec *p = desc; p != param; p++) {
			if (strcmp(param->name, p->name) == 0 && is_flag(param) == is_flag(p)) {
				pr_err("VALIDATE %s: PARAM[%s]: Duplicate\n", name, param->name);
				good = false;
			}
		}
	}
	return good;
}
