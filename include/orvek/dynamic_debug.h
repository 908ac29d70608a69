// Dynamic debug: every debug print site is compiled with a descriptor
// (module, function, file, line, format, flags) placed in the section
// "__dyndbg". Sites print nothing until a query switches them on; a
// switched-off site costs one test of its static key.
//
// Queries ("module foo func bar* +pfl") come from the control file, the
// boot options "dyndbg=" and "<module>.dyndbg=", and a module's "dyndbg"
// parameter. Descriptors, names and formats are never copied: tables and
// class maps point into the owners' arrays.
#pragma once

#include <orvek/atomic.h>
#include <orvek/compiler.h>
#include <orvek/jump_label.h>
#include <orvek/list.h>
#include <orvek/types.h>

// --- Descriptors ----------------------------------------------------------

#define _DPRINTK_FLAGS_NONE 0
#define _DPRINTK_FLAGS_PRINT (1 << 0)
#define _DPRINTK_FLAGS_INCL_MODNAME (1 << 1)
#define _DPRINTK_FLAGS_INCL_FUNCNAME (1 << 2)
#define _DPRINTK_FLAGS_INCL_LINENO (1 << 3)
#define _DPRINTK_FLAGS_INCL_TID (1 << 4)
#define _DPRINTK_FLAGS_INCL_ANY                                                             \
	(_DPRINTK_FLAGS_INCL_MODNAME | _DPRINTK_FLAGS_INCL_FUNCNAME | _DPRINTK_FLAGS_INCL_LINENO | \
	 _DPRINTK_FLAGS_INCL_TID)

// Sites of a file built with DEBUG defined start switched on.
#ifdef DEBUG
#define _DPRINTK_FLAGS_DEFAULT _DPRINTK_FLAGS_PRINT
#else
#define _DPRINTK_FLAGS_DEFAULT 0
#endif

// Class ids 0-62 name classes; 63 is the default class, reached only by
// queries that name no class.
#define _DPRINTK_CLASS_DFLT 63
#define _DPRINTK_LINENO_BITS 18
#define _DPRINTK_CLASS_BITS 6
#define _DPRINTK_FLAG_BITS 8

// One debug print site; built at compile time, never copied. Flags and
// key change only under ddebug_lock; the emit path reads the flags
// unlocked.
struct _ddebug {
	const char *modname;
	const char *function;
	const char *filename;
	const char *format;
	unsigned int lineno : _DPRINTK_LINENO_BITS;
	unsigned int class_id : _DPRINTK_CLASS_BITS;
	unsigned int flags : _DPRINTK_FLAG_BITS;
	// Enabled exactly when the print flag is set.
	union {
		struct static_key_true dd_key_true;
		struct static_key_false dd_key_false;
	} key;
} __aligned(8);
static_assert(sizeof(struct _ddebug) == 40 + sizeof(struct static_key), "descriptors are packed back to back in their section");

// A fixed underlying type: a map may carry any value, which the class
// parameter rejects.
enum class_map_type : int {
	DD_CLASS_TYPE_DISJOINT_BITS = 0, // a number, one bit per class
	DD_CLASS_TYPE_LEVEL_NUM = 1,	 // a number N: classes below N are on
	DD_CLASS_TYPE_DISJOINT_NAMES = 2, // class names, each independent
	DD_CLASS_TYPE_LEVEL_NAMES = 3,	  // class names read as levels
};

struct module;

// A module's named classes: name i is class id base + i. Linked into the
// table of the module of the same name (under ddebug_lock).
struct ddebug_class_map {
	struct list_head link;
	struct module *mod;
	const char *mod_name;
	const char **class_names;
	int length;
	int base;
	enum class_map_type map_type;
} __aligned(8);

// What a module hands over at registration.
struct _ddebug_info {
	struct _ddebug *descs;
	struct ddebug_class_map *classes;
	unsigned int num_descs;
	unsigned int num_classes;
};

// The argument of a class-controlling module parameter.
struct ddebug_class_param {
	union {
		unsigned long *bits;
		unsigned int *lvl;
	};
	char flags[8];
	const struct ddebug_class_map *map;
};

struct kernel_param;
struct kernel_param_ops;

__BEGIN_DECLS

extern struct _ddebug __start___dyndbg[], __stop___dyndbg[];
extern struct ddebug_class_map __start___dyndbg_classes[], __stop___dyndbg_classes[];

// Emit functions: called only by a site whose key is enabled.
__printf(2, 3) void __dynamic_pr_debug(struct _ddebug *descriptor, const char *fmt, ...);

// Registration by the module loader (and start-up for the built-in code).
int ddebug_add_module(struct _ddebug_info *di, const char *modname);
// Removes the table registered under this very name pointer.
int ddebug_remove_module(const char *mod_name);
// The loader's handler for a parameter it does not know: "dyndbg" or
// "<name>.dyndbg" runs val as queries for the module; anything else is
// -ENOENT.
int ddebug_dyndbg_module_param_cb(char *param, char *val, const char *module);

// Runs ";"- or newline-separated queries, restricted to modname when not
// null; the number of matching sites, or the last error.
int ddebug_exec_queries(char *query, const char *modname);

// The control file's write: runs one batch of queries from user memory.
// file is unused; offp advances by len on success.
struct file;
ssize_t ddebug_proc_write(struct file *file, const char *ubuf, size_t len, s64 *offp);

// Class-controlling module parameters.
extern const struct kernel_param_ops param_ops_dyndbg_classes;
int param_set_dyndbg_classes(const char *instr, const struct kernel_param *kp);
int param_get_dyndbg_classes(char *buffer, const struct kernel_param *kp);

// Start-up (an early initcall): registers the built-in sites and applies
// the "dyndbg" boot options.
int dynamic_debug_init(void);
// The control files (a file-system initcall); -ENODEV when start-up did
// not succeed.
int dynamic_debug_init_control(void);

#ifdef ORVEK_HOST_TEST
// Host tests: the "dynamic_debug.verbose" parameter.
void ddebug_test_set_verbose(int level);
#endif

__END_DECLS

// --- Site macros ----------------------------------------------------------

// Built-in code that is not part of a multi-file module takes the base
// name of its source file, "-" written as "_", as its module name.
template <size_t N> struct ddebug_modname_buf {
	char s[N];
};

template <size_t N> consteval ddebug_modname_buf<N> ddebug_modname_of(const char (&path)[N])
{
	ddebug_modname_buf<N> out{};
	size_t start = 0, end = N - 1;
	for (size_t i = 0; i < N - 1; i++)
		if (path[i] == '/')
			start = i + 1;
	for (size_t i = start; i < N - 1; i++)
		if (path[i] == '.') {
			end = i;
			break;
		}
	for (size_t i = start; i < end; i++)
		out.s[i - start] = path[i] == '-' ? '_' : path[i];
	return out;
}

#ifdef KBUILD_MODNAME
#define __DDEBUG_MODNAME(var) static constexpr const char *var = KBUILD_MODNAME
#else
#define __DDEBUG_MODNAME(var) static constexpr auto var##_buf = ddebug_modname_of(__FILE__); \
	static constexpr const char *var = var##_buf.s
#endif

#ifdef DEBUG
#define _DPRINTK_KEY_INIT .key = {.dd_key_true = STATIC_KEY_TRUE_INIT}
#define DYNAMIC_DEBUG_BRANCH(descriptor) static_branch_likely(&(descriptor).key.dd_key_true)
#else
#define _DPRINTK_KEY_INIT .key = {.dd_key_false = STATIC_KEY_FALSE_INIT}
#define DYNAMIC_DEBUG_BRANCH(descriptor) static_branch_unlikely(&(descriptor).key.dd_key_false)
#endif

// The alignment is given on the variable itself: without it the compiler
// may align these objects to 32 bytes and leave holes in the array the
// linker builds.
#define DEFINE_DYNAMIC_DEBUG_METADATA_CLS(name, cls, fmt)                                  \
	__DDEBUG_MODNAME(name##_modname);                                                  \
	static struct _ddebug __used __aligned(8) __section("__dyndbg") name = {            \
		.modname = name##_modname,                                                 \
		.function = __func__,                                                      \
		.filename = __FILE__,                                                      \
		.format = (fmt),                                                           \
		.lineno = __LINE__,                                                        \
		.class_id = (cls),                                                         \
		.flags = _DPRINTK_FLAGS_DEFAULT,                                           \
		_DPRINTK_KEY_INIT,                                                         \
	}

#define DEFINE_DYNAMIC_DEBUG_METADATA(name, fmt) DEFINE_DYNAMIC_DEBUG_METADATA_CLS(name, _DPRINTK_CLASS_DFLT, fmt)

// Declares the site and calls func(&site, args...) when it is enabled.
#define _dynamic_func_call_cls(cls, fmt, func, ...)                                         \
	do {                                                                                 \
		DEFINE_DYNAMIC_DEBUG_METADATA_CLS(__ddebug_site, cls, fmt);                  \
		if (DYNAMIC_DEBUG_BRANCH(__ddebug_site))                                     \
			func(&__ddebug_site, ##__VA_ARGS__);                                 \
	} while (0)

#define dynamic_pr_debug_cls(cls, fmt, ...) \
	_dynamic_func_call_cls(cls, fmt, __dynamic_pr_debug, pr_fmt(fmt), ##__VA_ARGS__)
#define dynamic_pr_debug(fmt, ...) dynamic_pr_debug_cls(_DPRINTK_CLASS_DFLT, fmt, ##__VA_ARGS__)

// A module's class map: DECLARE_DYNDBG_CLASSMAP(var, type, base, "A", "B").
#define DECLARE_DYNDBG_CLASSMAP(_var, _maptype, _base, ...)                                 \
	static const char *_var##_classnames[] = {__VA_ARGS__};                             \
	__DDEBUG_MODNAME(_var##_modname);                                                   \
	static struct ddebug_class_map __used __aligned(8) __section("__dyndbg_classes") _var = { \
		.link = {nullptr, nullptr},                                                 \
		.mod = nullptr,                                                             \
		.mod_name = _var##_modname,                                                 \
		.class_names = _var##_classnames,                                           \
		.length = (int)ARRAY_SIZE(_var##_classnames),                               \
		.base = (_base),                                                            \
		.map_type = (_maptype),                                                     \
	}
