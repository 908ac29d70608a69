// ZARO debugging: the zaro_debug option, red zones, poisoning, call-site
// tracking, the checks on allocation and free with their reports and
// repairs, the allocation-failure report and whole-cache validation.
//
// Debug caches hand out and take back every object under their node's
// list_lock, so the checks see a stable slab. object_map is shared by all
// users and guarded by object_map_lock.
#include <orvek/bitmap.h>
#include <orvek/bug.h>
#include <orvek/cpu.h>
#include <orvek/ctype.h>
#include <orvek/hexdump.h>
#include <orvek/init.h>
#include <orvek/jiffies.h>
#include <orvek/kernel.h>
#include <orvek/panic.h>
#include <orvek/printk.h>
#include <orvek/sched.h>
#include <orvek/smp.h>
#include <orvek/stackdepot.h>
#include <orvek/stackdump.h>
#include <orvek/stacktrace.h>
#include <orvek/string.h>
#include <orvek/sprintf.h>
#include <orvek/vsprintf.h>

#include <stdarg.h>

#include "slab.h"

constinit slab_flags_t zaro_debug = 0;
constinit char *zaro_debug_string = nullptr;
constinit bool disable_higher_order_debug = false;
// Turned on by the option or the first cache created with a debug flag;
// never turned off after boot.
constinit bool zaro_debug_enabled = false;
// Memory initialisation on allocation and free (set by the page
// allocator's init_on_alloc / init_on_free options when they exist).
constinit bool slab_init_on_alloc = false;
constinit bool slab_init_on_free = false;

#define TRACK_ADDRS_COUNT 16

// ---- the zaro_debug option ----

// Parses one block: letters up to ',' or ';', then an optional list.
// Returns the start of the next block, or nullptr at the end.
char *parse_zaro_debug_flags(char *str, slab_flags_t *flags, char **slabs, bool init)
{
	bool higher_order_disable = false;

	while (*str && *str == ';')
		str++;

	if (*str == ',') {
		// No letters: the default set for the listed caches.
		*flags = SLAB_DEFAULT_DEBUG;
		goto check_slabs;
	}
	*flags = 0;
	for (; *str && *str != ',' && *str != ';'; str++) {
		switch (tolower(*str)) {
		case '-':
			*flags = 0;
			break;
		case 'f':
			*flags |= SLAB_SANITY_CHECKS;
			break;
		case 'z':
			*flags |= SLAB_RED_ZONE;
			break;
		case 'p':
			*flags |= SLAB_POISON;
			break;
		case 'u':
			*flags |= SLAB_STORE_USER;
			break;
		case 't':
			*flags |= SLAB_TRACE;
			break;
		case 'a':
			break;
		case 'o':
			higher_order_disable = true;
			break;
		default:
			if (init)
				pr_err("zaro_debug option '%c' unknown. skipped\n", *str);
		}
	}
check_slabs:
	if (*str == ',')
		*slabs = ++str;
	else
		*slabs = nullptr;

	while (*str && *str != ';')
		str++;
	while (*str && *str == ';')
		str++;

	if (init && higher_order_disable)
		disable_higher_order_debug = true;
	if (*str)
		return str;
	return nullptr;
}

int __init setup_zaro_debug(char *str)
{
	slab_flags_t flags;
	slab_flags_t global_flags;
	char *saved_str;
	char *slab_list;
	bool global_zaro_debug_changed = false;
	bool slab_list_specified = false;

	global_flags = SLAB_DEFAULT_DEBUG;
	if (*str++ != '=' || !*str)
		goto out; // no options: full debugging of every cache

	saved_str = str;
	while (str) {
		str = parse_zaro_debug_flags(str, &flags, &slab_list, true);
		if (!slab_list) {
			global_flags = flags;
			global_zaro_debug_changed = true;
		} else {
			slab_list_specified = true;
			if (flags & SLAB_STORE_USER)
				stack_depot_want_early_init();
		}
	}
	// A list without a global block keeps the previous global flags.
	if (slab_list_specified) {
		if (!global_zaro_debug_changed)
			global_flags = zaro_debug;
		zaro_debug_string = saved_str;
	}
out:
	zaro_debug = global_flags;
	if (zaro_debug & SLAB_STORE_USER)
		stack_depot_want_early_init();
	zaro_debug_enabled = zaro_debug != 0 || zaro_debug_string != nullptr;
	if ((slab_init_on_alloc || slab_init_on_free) && (zaro_debug & SLAB_POISON))
		pr_info("mem auto-init: SLAB_POISON will take precedence over init_on_alloc/init_on_free\n");
	return 1;
}
// The option text stays referenced by zaro_debug_string for the life of
// the system.
static char zaro_debug_option[COMMAND_LINE_SIZE];

static int __init early_zaro_debug(char *val)
{
	if (val)
		snprintf(zaro_debug_option, sizeof(zaro_debug_option), "=%s", val);
	setup_zaro_debug(zaro_debug_option);
	return 0;
}
early_param("zaro_debug", early_zaro_debug);

slab_flags_t kmem_cache_flags(unsigned int object_size, slab_flags_t flags, const char *name)
{
	char *iter;
	size_t len;
	char *next_block;
	slab_flags_t block_flags;
	slab_flags_t zaro_debug_local = zaro_debug;

	(void)object_size;
	if (flags & SLAB_NO_DEBUG_OPTION)
		return flags;
	if (flags & SLAB_UNTRACKED)
		zaro_debug_local &= ~SLAB_STORE_USER;

	len = strlen(name);
	next_block = zaro_debug_string;
	while (next_block) {
		next_block = parse_zaro_debug_flags(next_block, &block_flags, &iter, false);
		if (!iter)
			continue;
		while (*iter) {
			char *end, *glob;
			size_t cmplen;

			end = strchrnul(iter, ',');
			if (next_block && next_block < end)
				end = next_block - 1;
			// An entry ends at the block's ';' too.
			char *semi = strchrnul(iter, ';');
			if (semi < end)
				end = semi;

			glob = strnchr(iter, (size_t)(end - iter), '*');
			if (glob)
				cmplen = (size_t)(glob - iter);
			else
				cmplen = max_t(size_t, len, (size_t)(end - iter));

			if (!strncmp(name, iter, cmplen))
				return flags | block_flags;

			if (!*end || *end == ';')
				break;
			iter = end + 1;
		}
	}
	return flags | zaro_debug_local;
}

// ---- object marking and tracking ----

static inline void *restore_red_left(struct kmem_cache *s, void *p)
{
	if (s->flags & SLAB_RED_ZONE)
		p = (char *)p - s->red_left_pad;
	return p;
}

static inline void metadata_access_enable(void) {}
static inline void metadata_access_disable(void) {}

bool check_valid_pointer(struct kmem_cache *s, struct slab *slab, void *object)
{
	void *base;

	if (!object)
		return true;
	base = slab_address(slab);
	object = restore_red_left(s, object);
	if (object < base || object >= (char *)base + slab->objects * s->size ||
	    ((char *)object - (char *)base) % s->size)
		return false;
	return true;
}

void init_object(struct kmem_cache *s, void *object, u8 val)
{
	u8 *p = (u8 *)object;

	if (s->flags & SLAB_RED_ZONE)
		memset(p - s->red_left_pad, val, s->red_left_pad);
	if (s->flags & SLAB_OBJECT_POISON) {
		memset(p, POISON_FREE_BYTE, s->object_size - 1);
		p[s->object_size - 1] = POISON_END_BYTE;
	}
	if (s->flags & SLAB_RED_ZONE)
		memset(p + s->object_size, val, s->inuse - s->object_size);
}

u32 set_track_prepare(gfp_t flags)
{
	unsigned long entries[TRACK_ADDRS_COUNT];
	unsigned int nr_entries;

	nr_entries = stack_trace_save(entries, TRACK_ADDRS_COUNT, 3);
	return stack_depot_save(entries, nr_entries, flags);
}

void set_track_update(struct kmem_cache *s, void *object, enum track_item alloc, unsigned long addr, u32 handle)
{
	struct track *p = get_track(s, object, alloc);

	p->handle = handle;
	p->addr = addr;
	p->cpu = (int)raw_smp_processor_id();
	p->pid = current ? current->pid : 0;
	p->when = jiffies;
}

void set_track(struct kmem_cache *s, void *object, enum track_item alloc, unsigned long addr, gfp_t flags)
{
	u32 handle = set_track_prepare(flags & ~__GFP_DIRECT_RECLAIM);

	set_track_update(s, object, alloc, addr, handle);
}

static void init_tracking(struct kmem_cache *s, void *object)
{
	if (!(s->flags & SLAB_STORE_USER))
		return;
	memset(get_track(s, object, TRACK_ALLOC), 0, 2 * sizeof(struct track));
}

void setup_object_debug(struct kmem_cache *s, void *object)
{
	if (!kmem_cache_debug_flags(s, SLAB_STORE_USER | SLAB_RED_ZONE | SLAB_OBJECT_POISON))
		return;
	init_object(s, object, REDZONE_FREE_BYTE);
	init_tracking(s, object);
}

// ---- reports ----

static void print_track(const char *s, struct track *t, unsigned long pr_time)
{
	if (!t->addr)
		return;
	pr_err("%s in %pS age=%lu cpu=%u pid=%d\n", s, (void *)t->addr, pr_time - t->when, t->cpu, t->pid);
	if (t->handle)
		stack_depot_print(t->handle);
	else
		pr_err("object allocation/free stack trace missing\n");
}

void print_tracking(struct kmem_cache *s, void *object)
{
	unsigned long pr_time = jiffies;

	if (!(s->flags & SLAB_STORE_USER))
		return;
	print_track("Allocated", get_track(s, object, TRACK_ALLOC), pr_time);
	print_track("Freed", get_track(s, object, TRACK_FREE), pr_time);
}

static void print_slab_info(const struct slab *slab)
{
	pr_err("Slab 0x%p objects=%u used=%u fp=0x%p flags=%pGp\n", (void *)slab, slab->objects, slab->inuse,
	       slab->freelist, &slab->__page_flags);
}

void slab_bug(struct kmem_cache *s, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	pr_err("=============================================================================\n");
	pr_err("BUG %s (%s): %pV\n", s->name, print_tainted(), &vaf);
	pr_err("-----------------------------------------------------------------------------\n\n");
	va_end(args);
}

void slab_fix(struct kmem_cache *s, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	pr_err("FIX %s: %pV\n", s->name, &vaf);
	va_end(args);
}

static void print_section(const char *level, const char *text, u8 *addr, unsigned int length)
{
	print_hex_dump(level, text, DUMP_PREFIX_ADDRESS, 16, 1, addr, length, true);
}

static void print_trailer(struct kmem_cache *s, struct slab *slab, u8 *p)
{
	unsigned int off;
	u8 *addr = (u8 *)slab_address(slab);

	print_tracking(s, p);
	print_slab_info(slab);
	pr_err("Object 0x%p @offset=%tu fp=0x%p\n\n", p, p - addr, get_freepointer(s, p));

	if (s->flags & SLAB_RED_ZONE)
		print_section(KERN_ERR, "Redzone  ", p - s->red_left_pad, s->red_left_pad);
	else if (p > addr + 16)
		print_section(KERN_ERR, "Bytes b4 ", p - 16, 16);

	print_section(KERN_ERR, "Object   ", p, min_t(unsigned int, s->object_size, (unsigned int)PAGE_SIZE));
	if (s->flags & SLAB_RED_ZONE)
		print_section(KERN_ERR, "Redzone  ", p + s->object_size, s->inuse - s->object_size);

	off = get_info_end(s);
	if (s->flags & SLAB_STORE_USER)
		off += 2 * sizeof(struct track);
	if (slab_stores_orig_size(s))
		off += sizeof(unsigned int);
	unsigned int slot_end = s->size - ((s->flags & SLAB_RED_ZONE) ? s->red_left_pad : 0);
	if (off != slot_end)
		print_section(KERN_ERR, "Padding  ", p + off, slot_end - off);
	dump_stack();
}

void object_err(struct kmem_cache *s, struct slab *slab, void *object, const char *reason)
{
	slab_bug(s, "%s", reason);
	if (!object || !check_valid_pointer(s, slab, object)) {
		print_slab_info(slab);
		pr_err("Invalid pointer 0x%p\n", object);
	} else {
		print_trailer(s, slab, (u8 *)object);
	}
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
}

void slab_err(struct kmem_cache *s, struct slab *slab, const char *fmt, ...)
{
	va_list args;
	char buf[100];

	va_start(args, fmt);
	vsnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	slab_bug(s, "%s", buf);
	print_slab_info(slab);
	dump_stack();
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
}

static void restore_bytes(struct kmem_cache *s, const char *message, u8 data, void *from, void *to)
{
	slab_fix(s, "Restoring %s 0x%p-0x%p=0x%x", message, from, (u8 *)to - 1, data);
	memset(from, data, (size_t)((u8 *)to - (u8 *)from));
}

static int check_bytes_and_report(struct kmem_cache *s, struct slab *slab, u8 *object, const char *what, u8 *start,
				  unsigned int value, unsigned int bytes)
{
	u8 *fault;
	u8 *end;
	u8 *addr = (u8 *)slab_address(slab);

	fault = (u8 *)memchr_inv(start, (int)value, bytes);
	if (!fault)
		return 1;

	end = start + bytes;
	while (end > fault && end[-1] == value)
		end--;

	slab_bug(s, "%s overwritten", what);
	pr_err("0x%p-0x%p @offset=%tu. First byte 0x%x instead of 0x%x\n", fault, end - 1, fault - addr, fault[0],
	       value);
	print_trailer(s, slab, object);
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);

	restore_bytes(s, what, (u8)value, fault, end);
	return 0;
}

// The metadata filler after the free pointer and tracking records keeps
// the pad byte; overwriting it is reported and repaired.
static int check_pad_bytes(struct kmem_cache *s, struct slab *slab, u8 *p)
{
	unsigned int off = get_info_end(s);

	if (s->flags & SLAB_STORE_USER) {
		off += 2 * sizeof(struct track);
		if (s->flags & SLAB_KMALLOC)
			off += sizeof(unsigned int);
	}
	unsigned int slot_end = s->size - ((s->flags & SLAB_RED_ZONE) ? s->red_left_pad : 0);
	if (slot_end == off)
		return 1;
	return check_bytes_and_report(s, slab, p, "Object padding", p + off, POISON_PAD_BYTE, slot_end - off);
}

void slab_pad_check(struct kmem_cache *s, struct slab *slab)
{
	u8 *start, *fault, *end, *pad;
	size_t length;
	unsigned int remainder;

	if (!(s->flags & SLAB_POISON))
		return;
	start = (u8 *)slab_address(slab);
	length = slab_size(slab);
	end = start + length;
	remainder = (unsigned int)(length % s->size);
	if (!remainder)
		return;

	pad = end - remainder;
	fault = (u8 *)memchr_inv(pad, POISON_PAD_BYTE, remainder);
	if (!fault)
		return;
	while (end > fault && end[-1] == POISON_PAD_BYTE)
		end--;

	slab_err(s, slab, "Padding overwritten. 0x%p-0x%p @offset=%tu", fault, end - 1, fault - start);
	print_section(KERN_ERR, "Padding ", pad, remainder);
	restore_bytes(s, "slab padding", POISON_PAD_BYTE, fault, end);
}

int check_object(struct kmem_cache *s, struct slab *slab, void *object, u8 val)
{
	u8 *p = (u8 *)object;
	u8 *endobject = p + s->object_size;
	int ret = 1;

	if (s->flags & SLAB_RED_ZONE) {
		if (!check_bytes_and_report(s, slab, p, "Left Redzone", p - s->red_left_pad, val, s->red_left_pad))
			ret = 0;
		if (ret && !check_bytes_and_report(s, slab, p, "Right Redzone", endobject, val, s->inuse - s->object_size))
			ret = 0;
		if (!ret)
			return 0;
	} else if ((s->flags & SLAB_POISON) && s->object_size < s->inuse) {
		check_bytes_and_report(s, slab, p, "Alignment padding", endobject, POISON_PAD_BYTE,
				       s->inuse - s->object_size);
	}

	if (s->flags & SLAB_POISON) {
		if (val != REDZONE_LIVE_BYTE && (s->flags & SLAB_OBJECT_POISON) &&
		    (!check_bytes_and_report(s, slab, p, "Poison", p, POISON_FREE_BYTE, s->object_size - 1) ||
		     !check_bytes_and_report(s, slab, p, "End Poison", p + s->object_size - 1, POISON_END_BYTE, 1)))
			return 0;
		check_pad_bytes(s, slab, p);
	}

	if (!freeptr_outside_object(s) && val == REDZONE_LIVE_BYTE)
		return 1;

	if (!check_valid_pointer(s, slab, get_freepointer(s, p))) {
		object_err(s, slab, p, "Freepointer corrupt");
		// Cut the chain: the free objects behind it are lost.
		set_freepointer(s, p, nullptr);
		return 0;
	}
	return 1;
}

int check_slab(struct kmem_cache *s, struct slab *slab)
{
	int maxobj;

	if (!folio_test_slab(slab_folio(slab))) {
		slab_err(s, slab, "Not a valid slab page");
		return 0;
	}
	maxobj = (int)min_t(size_t, slab_size(slab) / s->size, (size_t)MAX_OBJS_PER_PAGE);
	if ((int)slab->objects > maxobj) {
		slab_err(s, slab, "objects %u > max %u", slab->objects, maxobj);
		return 0;
	}
	if (slab->inuse > slab->objects) {
		slab_err(s, slab, "inuse %u > max %u", slab->inuse, slab->objects);
		return 0;
	}
	slab_pad_check(s, slab);
	return 1;
}

int on_freelist(struct kmem_cache *s, struct slab *slab, void *search)
{
	int nr = 0;
	void *fp;
	void *object = nullptr;
	int max_objects;

	fp = slab->freelist;
	while (fp && nr <= (int)slab->objects) {
		if (fp == search)
			return 1;
		if (!check_valid_pointer(s, slab, fp)) {
			if (object) {
				object_err(s, slab, object, "Freechain corrupt");
				set_freepointer(s, object, nullptr);
			} else {
				slab_err(s, slab, "Freepointer corrupt");
				slab->freelist = nullptr;
				slab->inuse = slab->objects;
				slab_fix(s, "Freelist cleared");
				return 0;
			}
			break;
		}
		object = fp;
		fp = get_freepointer(s, object);
		nr++;
	}

	max_objects = (int)min_t(size_t, slab_size(slab) / s->size, (size_t)MAX_OBJS_PER_PAGE);
	if ((int)slab->objects != max_objects) {
		slab_err(s, slab, "Wrong number of objects. Found %d but should be %d", slab->objects, max_objects);
		slab->objects = max_objects;
		slab_fix(s, "Number of objects adjusted");
	}
	if ((int)slab->inuse != (int)slab->objects - nr) {
		slab_err(s, slab, "Wrong object count. Counter is %d but counted were %d", slab->inuse,
			 slab->objects - nr);
		slab->inuse = slab->objects - nr;
		slab_fix(s, "Object count adjusted");
	}
	return search == nullptr;
}

static void trace(struct kmem_cache *s, struct slab *slab, void *object, int alloc)
{
	if (s->flags & SLAB_TRACE) {
		pr_info("TRACE %s %s 0x%p inuse=%d fp=0x%p\n", s->name, alloc ? "alloc" : "free", object, slab->inuse,
			slab->freelist);
		if (!alloc)
			print_section(KERN_INFO, "Object ", (u8 *)object, s->object_size);
		dump_stack();
	}
}

static bool alloc_consistency_checks(struct kmem_cache *s, struct slab *slab, void *object)
{
	if (!check_slab(s, slab))
		return false;
	if (!check_valid_pointer(s, slab, object)) {
		object_err(s, slab, object, "Freelist Pointer check fails");
		return false;
	}
	if (!check_object(s, slab, object, REDZONE_FREE_BYTE))
		return false;
	return true;
}

bool alloc_debug_processing(struct kmem_cache *s, struct slab *slab, void *object, int orig_size)
{
	if (s->flags & SLAB_SANITY_CHECKS) {
		if (!alloc_consistency_checks(s, slab, object)) {
			if (folio_test_slab(slab_folio(slab))) {
				// Nothing more is taken from this slab.
				slab_fix(s, "Marking all objects used");
				slab->inuse = slab->objects;
				slab->freelist = nullptr;
			}
			return false;
		}
	}
	trace(s, slab, object, 1);
	if (slab_stores_orig_size(s))
		*get_orig_size_ptr(s, object) = (unsigned int)orig_size;
	init_object(s, object, REDZONE_LIVE_BYTE);
	return true;
}

static bool free_consistency_checks(struct kmem_cache *s, struct slab *slab, void *object, unsigned long addr)
{
	(void)addr;
	if (!check_valid_pointer(s, slab, object)) {
		slab_err(s, slab, "Invalid object pointer 0x%p", object);
		return false;
	}
	if (on_freelist(s, slab, object)) {
		object_err(s, slab, object, "Object already free");
		return false;
	}
	if (!check_object(s, slab, object, REDZONE_LIVE_BYTE))
		return false;
	if (unlikely(s != slab->slab_cache)) {
		if (!folio_test_slab(slab_folio(slab))) {
			slab_err(s, slab, "Attempt to free object(0x%p) outside of slab", object);
		} else if (!slab->slab_cache) {
			pr_err("ZARO <none>: no slab for object 0x%p.\n", object);
			dump_stack();
		} else {
			object_err(s, slab, object, "page slab pointer corrupt.");
		}
		return false;
	}
	return true;
}

// list_lock held. On success the chain head..tail (bulk_cnt objects) may
// be linked into the slab; on failure nothing is freed.
bool free_debug_processing(struct kmem_cache *s, struct slab *slab, void *head, void *tail, int *bulk_cnt,
			   unsigned long addr, u32 handle)
{
	bool checks_ok = false;
	void *object = head;
	int cnt = 0;

	if (s->flags & SLAB_SANITY_CHECKS) {
		if (!check_slab(s, slab))
			goto out;
	}
	if (slab->inuse < *bulk_cnt) {
		slab_err(s, slab, "Slab has %d allocated objects but %d are to be freed\n", slab->inuse, *bulk_cnt);
		goto out;
	}

next_object:
	if (++cnt > *bulk_cnt)
		goto out_cnt;
	if (s->flags & SLAB_SANITY_CHECKS) {
		if (!free_consistency_checks(s, slab, object, addr))
			goto out;
	}
	if (s->flags & SLAB_STORE_USER)
		set_track_update(s, object, TRACK_FREE, addr, handle);
	trace(s, slab, object, 0);
	init_object(s, object, REDZONE_FREE_BYTE);

	if (object != tail) {
		object = get_freepointer(s, object);
		goto next_object;
	}
	checks_ok = true;

out_cnt:
	if (cnt != *bulk_cnt) {
		slab_err(s, slab, "Bulk free expected %d objects but found %d\n", *bulk_cnt, cnt);
		if (cnt > *bulk_cnt)
			checks_ok = false;
		else
			*bulk_cnt = cnt;
	}
out:
	if (!checks_ok)
		slab_fix(s, "Object at 0x%p not freed", object);
	return checks_ok;
}

// ---- objects left at destruction, validation, failure report ----

static unsigned long object_map[BITS_TO_LONGS(MAX_OBJS_PER_PAGE)];
static DEFINE_SPINLOCK(object_map_lock);

static void __fill_map(unsigned long *obj_map, struct kmem_cache *s, struct slab *slab)
{
	void *addr = slab_address(slab);

	bitmap_zero(obj_map, slab->objects);
	for (void *p = slab->freelist; p; p = get_freepointer(s, p))
		__set_bit(__obj_to_index(s, addr, p), obj_map);
}

void list_slab_objects(struct kmem_cache *s, struct slab *slab, const char *text)
{
	void *addr = slab_address(slab);

	slab_err(s, slab, text, s->name);
	spin_lock(&object_map_lock);
	__fill_map(object_map, s, slab);
	for (unsigned int i = 0; i < slab->objects; i++) {
		char *p = (char *)addr + i * s->size + s->red_left_pad;

		if (!test_bit(i, object_map)) {
			pr_err("Object 0x%p @offset=%tu\n", p, p - (char *)addr);
			print_tracking(s, p);
		}
	}
	spin_unlock(&object_map_lock);
}

static void validate_slab(struct kmem_cache *s, struct slab *slab, unsigned long *obj_map)
{
	void *addr = slab_address(slab);

	if (!check_slab(s, slab) || !on_freelist(s, slab, nullptr))
		return;
	__fill_map(obj_map, s, slab);
	for (unsigned int i = 0; i < slab->objects; i++) {
		char *p = (char *)addr + i * s->size + s->red_left_pad;
		u8 val = test_bit(i, obj_map) ? REDZONE_FREE_BYTE : REDZONE_LIVE_BYTE;

		if (!check_object(s, slab, p, val))
			break;
	}
}

long validate_slab_cache(struct kmem_cache *s)
{
	int node;
	unsigned long count = 0;
	struct kmem_cache_node *n;
	unsigned long *obj_map;

	obj_map = (unsigned long *)kcalloc(BITS_TO_LONGS(oo_objects(s->oo)), sizeof(unsigned long), GFP_KERNEL);
	if (!obj_map)
		return -ENOMEM;
	cpus_read_lock();
	flush_all_cpus_locked(s);
	cpus_read_unlock();
	for_each_kmem_cache_node(s, node, n)
	{
		unsigned long flags, nr = 0;
		struct slab *slab;

		spin_lock_irqsave(&n->list_lock, flags);
		list_for_each_entry(slab, &n->partial, slab_list)
		{
			validate_slab(s, slab, obj_map);
			nr++;
		}
		if (nr != n->nr_partial)
			pr_err("ZARO %s: %ld partial slabs counted but counter=%ld\n", s->name, (long)nr,
			       (long)n->nr_partial);
		if (s->flags & SLAB_STORE_USER) {
			list_for_each_entry(slab, &n->full, slab_list)
			{
				validate_slab(s, slab, obj_map);
				nr++;
			}
			if (nr != (unsigned long)atomic_long_read(&n->nr_slabs))
				pr_err("ZARO: %s %ld slabs counted but counter=%ld\n", s->name, (long)nr,
				       atomic_long_read(&n->nr_slabs));
		}
		spin_unlock_irqrestore(&n->list_lock, flags);
		count += nr;
	}
	kfree(obj_map);
	return (long)count;
}

static unsigned long count_partial_free(struct kmem_cache_node *n)
{
	unsigned long flags, x = 0;
	struct slab *slab;

	spin_lock_irqsave(&n->list_lock, flags);
	list_for_each_entry(slab, &n->partial, slab_list) x += slab->objects - slab->inuse;
	spin_unlock_irqrestore(&n->list_lock, flags);
	return x;
}

// At most 10 reports in any 5000 jiffies.
static unsigned long oom_rs_begin;
static int oom_rs_printed;

static bool slab_oom_ratelimit(void)
{
	unsigned long now = jiffies;

	if (!oom_rs_begin || time_after(now, oom_rs_begin + 5000)) {
		oom_rs_begin = now ? now : 1;
		oom_rs_printed = 0;
	}
	if (oom_rs_printed >= 10)
		return false;
	oom_rs_printed++;
	return true;
}

void slab_out_of_memory(struct kmem_cache *s, gfp_t gfpflags, int nid)
{
	int node;
	struct kmem_cache_node *n;

	if ((gfpflags & __GFP_NOWARN) || !slab_oom_ratelimit())
		return;
	pr_warn("ZARO: Unable to allocate memory on node %d, gfp=%#x(%pGg)\n", nid, gfpflags, &gfpflags);
	pr_warn("  cache: %s, object size: %u, buffer size: %u, default order: %u, min order: %u\n", s->name,
		s->object_size, s->size, oo_order(s->oo), oo_order(s->min));
	if (oo_order(s->min) > slab_get_order(s->object_size))
		pr_warn("  %s debugging increased min order, use zaro_debug=O to disable.\n", s->name);
	for_each_kmem_cache_node(s, node, n)
	{
		unsigned long nr_free = count_partial_free(n);

		pr_warn("  node %d: slabs: %ld, objs: %ld, free: %ld\n", node, atomic_long_read(&n->nr_slabs),
			atomic_long_read(&n->total_objects), (long)nr_free);
	}
}

// ---- object description ----

struct kmem_obj_info {
	void *kp_ptr;
	struct slab *kp_slab;
	void *kp_objp;
	unsigned long kp_data_offset;
	struct kmem_cache *kp_slab_cache;
	void *kp_ret;
	void *kp_stack[TRACK_ADDRS_COUNT];
	void *kp_free_stack[TRACK_ADDRS_COUNT];
};

static void fill_stack(void **out, u32 handle)
{
	unsigned long *entries;
	unsigned int nr = handle ? stack_depot_fetch(handle, &entries) : 0;

	for (unsigned int i = 0; i < TRACK_ADDRS_COUNT && i < nr; i++)
		out[i] = (void *)entries[i];
}

static void __kmem_obj_info(struct kmem_obj_info *kpp, void *object, struct slab *slab)
{
	struct kmem_cache *s = slab->slab_cache;
	void *base = slab_address(slab);
	void *objp0 = object;
	unsigned int objnr;

	kpp->kp_ptr = object;
	kpp->kp_slab = slab;
	kpp->kp_slab_cache = s;
	if (s->flags & SLAB_RED_ZONE) {
		// The slot index is taken after stepping back over the left
		// red zone.
		objp0 = (char *)object - s->red_left_pad;
		kpp->kp_data_offset = s->red_left_pad;
	}
	objnr = __obj_to_index(s, base, objp0);
	void *objp = (char *)base + s->size * objnr;
	kpp->kp_objp = objp;
	if (WARN_ON_ONCE(objp < base || objp >= (char *)base + slab->objects * s->size ||
			 ((char *)objp - (char *)base) % s->size) ||
	    !(s->flags & SLAB_STORE_USER))
		return;

	struct track *t = get_track(s, (char *)objp + kpp->kp_data_offset, TRACK_ALLOC);
	kpp->kp_ret = (void *)t->addr;
	fill_stack(kpp->kp_stack, t->handle);
	t = get_track(s, (char *)objp + kpp->kp_data_offset, TRACK_FREE);
	fill_stack(kpp->kp_free_stack, t->handle);
}

bool kmem_dump_obj(void *object)
{
	struct kmem_obj_info kp = {};
	unsigned long addr = (unsigned long)object;

	if ((unsigned long)object < PAGE_SIZE || addr < page_offset_base ||
	    !pfn_valid((addr - page_offset_base) >> PAGE_SHIFT))
		return false;
	struct slab *slab = virt_to_slab(object);
	if (!slab)
		return false;

	__kmem_obj_info(&kp, object, slab);
	if (kp.kp_slab_cache)
		pr_cont(" slab%s %s", "", kp.kp_slab_cache->name);
	else
		pr_cont(" slab%s", "");
	if (kp.kp_objp)
		pr_cont(" start %px", kp.kp_objp);
	if (kp.kp_data_offset)
		pr_cont(" data offset %lu", kp.kp_data_offset);
	if (kp.kp_objp)
		pr_cont(" pointer offset %lu",
			(unsigned long)((char *)object - (char *)kp.kp_objp) - kp.kp_data_offset);
	if (kp.kp_slab_cache && kp.kp_slab_cache->usersize)
		pr_cont(" size %u", kp.kp_slab_cache->usersize);
	if (kp.kp_ret)
		pr_cont(" allocated at %pS\n", kp.kp_ret);
	else
		pr_cont("\n");
	for (int i = 0; i < TRACK_ADDRS_COUNT && kp.kp_stack[i]; i++)
		pr_info("    %pS\n", kp.kp_stack[i]);
	if (kp.kp_free_stack[0])
		pr_cont(" Free path:\n");
	for (int i = 0; i < TRACK_ADDRS_COUNT && kp.kp_free_stack[i]; i++)
		pr_info("    %pS\n", kp.kp_free_stack[i]);
	return true;
}
