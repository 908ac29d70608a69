// The encodings and checks of the process calls that need no machine:
// the user priority scale, limit conversions between the ABIs and their
// validity rules, tick and time-value conversions, the memory-unit
// scaling of sysinfo, the personality overrides of the uname records and
// the host-name length rule. Shared by kernel/sys.cpp and host tests.
#pragma once

#include <orvek/errno.h>
#include <orvek/types.h>
#include <uapi/orvek/personality.h>
#include <uapi/orvek/prctl.h>
#include <uapi/orvek/resource.h>
#include <uapi/orvek/sysinfo.h>
#include <uapi/orvek/utsname.h>

#define SYS_NICE_MIN (-20)
#define SYS_NICE_MAX 19
#define SYS_NSEC_PER_SEC 1000000000ULL
#define SYS_NSEC_PER_USEC 1000ULL
#define SYS_USER_HZ 100
#define SYS_PAGE_SIZE 4096U

// getpriority reports 20 - nice, so a larger value is a higher priority
// and every result (1..40) stays clear of the error range.
static inline long nice_to_user_prio(int nice)
{
	return 20 - nice;
}

static inline int clamp_niceval(int niceval)
{
	if (niceval < SYS_NICE_MIN)
		return SYS_NICE_MIN;
	if (niceval > SYS_NICE_MAX)
		return SYS_NICE_MAX;
	return niceval;
}

// The resource number arrives as a signed int from user space; read as
// unsigned, a negative number is out of range instead of an index.
static inline bool rlimit_resource_valid(unsigned int resource)
{
	return resource < RLIM_NLIMITS;
}

// The checks of a new limit that need no task: current above maximum, and
// an open-file maximum above the system-wide ceiling.
static inline int rlimit_new_valid(unsigned int resource, const struct rlimit *new_rlim, unsigned int nr_open)
{
	if (new_rlim->rlim_cur > new_rlim->rlim_max)
		return -EINVAL;
	if (resource == RLIMIT_NOFILE && new_rlim->rlim_max > nr_open)
		return -EPERM;
	return 0;
}

// The 32-bit getrlimit: values that do not fit read as infinity.
static inline u32 rlim_to_compat(unsigned long v)
{
	return v > 0xffffffffUL ? 0xffffffffU : (u32)v;
}

// The old 32-bit getrlimit knew only 31-bit values.
static inline u32 rlim_to_old_compat(unsigned long v)
{
	return v > 0x7fffffffUL ? 0x7fffffffU : (u32)v;
}

static inline unsigned long compat_to_rlim(u32 v)
{
	return v == 0xffffffffU ? RLIM_INFINITY : v;
}

static inline void rlim64_to_rlim(const struct rlimit64 *r64, struct rlimit *r)
{
	r->rlim_cur = r64->rlim_cur == RLIM64_INFINITY ? RLIM_INFINITY : (unsigned long)r64->rlim_cur;
	r->rlim_max = r64->rlim_max == RLIM64_INFINITY ? RLIM_INFINITY : (unsigned long)r64->rlim_max;
}

static inline void rlim_to_rlim64(const struct rlimit *r, struct rlimit64 *r64)
{
	r64->rlim_cur = r->rlim_cur == RLIM_INFINITY ? RLIM64_INFINITY : r->rlim_cur;
	r64->rlim_max = r->rlim_max == RLIM_INFINITY ? RLIM64_INFINITY : r->rlim_max;
}

// Nanoseconds and jiffies (1000 Hz) as ticks of 100 per second.
static inline long ns_to_clock_t(u64 ns)
{
	return (long)(ns / (SYS_NSEC_PER_SEC / SYS_USER_HZ));
}

static inline long jiffies_to_clock_t(unsigned long j)
{
	return (long)(j / (1000 / SYS_USER_HZ));
}

static inline struct __kernel_old_timeval ns_to_old_timeval(u64 ns)
{
	struct __kernel_old_timeval tv;
	tv.tv_sec = (long)(ns / SYS_NSEC_PER_SEC);
	tv.tv_usec = (long)(ns % SYS_NSEC_PER_SEC / SYS_NSEC_PER_USEC);
	return tv;
}

// Whole seconds of uptime, rounded up when there is a fraction.
static inline long uptime_seconds(u64 ns)
{
	return (long)(ns / SYS_NSEC_PER_SEC + (ns % SYS_NSEC_PER_SEC ? 1 : 0));
}

// Load averages kept with 11 fraction bits, reported with 16.
static inline unsigned long load_to_si(unsigned long avg)
{
	return avg << (SI_LOAD_SHIFT - 11);
}

// Memory figures arrive in pages (mem_unit 4096). When total RAM plus swap
// in bytes fits an unsigned long, they are reported in bytes (mem_unit 1).
static inline void sysinfo_scale_to_bytes(struct sysinfo *info)
{
	unsigned long mem_total = info->totalram + info->totalswap;
	unsigned int bitcount = 0;

	if (mem_total < info->totalram || mem_total < info->totalswap)
		return;
	while (info->mem_unit > 1) {
		unsigned long sav_total = mem_total;
		bitcount++;
		info->mem_unit >>= 1;
		mem_total <<= 1;
		if (mem_total < sav_total) {
			// Doubling overflowed: keep the unit as it came.
			info->mem_unit <<= bitcount;
			return;
		}
	}
	info->totalram <<= bitcount;
	info->freeram <<= bitcount;
	info->sharedram <<= bitcount;
	info->bufferram <<= bitcount;
	info->totalswap <<= bitcount;
	info->freeswap <<= bitcount;
	info->totalhigh <<= bitcount;
	info->freehigh <<= bitcount;
}

// The 32-bit record holds 32-bit figures: grow mem_unit up to a page
// until total RAM and swap fit.
static inline void sysinfo_scale_to_compat(struct sysinfo *info)
{
	unsigned int bitcount = 0;

	if ((info->totalram >> 32) || (info->totalswap >> 32)) {
		while (info->mem_unit < SYS_PAGE_SIZE) {
			info->mem_unit <<= 1;
			bitcount++;
		}
	}
	info->totalram >>= bitcount;
	info->freeram >>= bitcount;
	info->sharedram >>= bitcount;
	info->bufferram >>= bitcount;
	info->totalswap >>= bitcount;
	info->freeswap >>= bitcount;
	info->totalhigh >>= bitcount;
	info->freehigh >>= bitcount;
}

// The release reported under UNAME26: "2.6.<60 + minor><rest>", where rest
// is what follows the leading version numbers of the real release (from
// its third dot, or from its first character that is neither a digit nor
// a dot). Always NUL-terminated within len bytes; returns the length.
static inline size_t uname26_release(const char *release, unsigned int minor, char *out, size_t len)
{
	const char *rest = release;
	int ndots = 0;
	char num[12];
	size_t n = 0, k = 0;
	unsigned int v = 60 + minor;

	if (!len)
		return 0;
	for (; *rest; rest++) {
		if (*rest == '.' && ++ndots >= 3)
			break;
		if (!(*rest >= '0' && *rest <= '9') && *rest != '.')
			break;
	}
	do {
		num[k++] = (char)('0' + v % 10);
		v /= 10;
	} while (v);
	static const char prefix[] = "2.6.";
	for (const char *s = prefix; *s && n + 1 < len; s++)
		out[n++] = *s;
	while (k && n + 1 < len)
		out[n++] = num[--k];
	for (; *rest && n + 1 < len; rest++)
		out[n++] = *rest;
	out[n] = '\0';
	return n;
}

// The minor version of a release string ("6" in "6.1.0"): the number after
// the first dot, 0 when there is none.
static inline unsigned int release_minor(const char *release)
{
	unsigned int v = 0;

	while (*release && *release != '.')
		release++;
	if (!*release)
		return 0;
	for (release++; *release >= '0' && *release <= '9'; release++)
		v = v * 10 + (unsigned int)(*release - '0');
	return v;
}

// The machine name the 32-bit personality reports: "i686" in 7 bytes.
static inline void uname_machine_override(char *machine, unsigned int pers)
{
	static const char i686[7] = "i686";
	if (personality(pers) == PER_ORVEK32) {
		for (int i = 0; i < 7; i++)
			machine[i] = i686[i];
	}
}

// Host and domain names: 0..64 bytes, no terminator needed.
static inline bool uts_name_len_valid(long len)
{
	return len >= 0 && len <= __NEW_UTS_LEN;
}

// Machine-check kill policy (PR_MCE_KILL): the new task flags for
// (how, policy), or -EINVAL. The per-process bit stays set on a bad
// policy, as the option sets it before it looks at the policy.
struct mce_kill_flags {
	bool process;
	bool early;
};

static inline int mce_kill_update(struct mce_kill_flags *f, unsigned long how, unsigned long policy)
{
	switch (how) {
	case 0:
		if (policy)
			return -EINVAL;
		f->process = false;
		return 0;
	case 1:
		f->process = true;
		if (policy == 1) {
			f->early = true;
		} else if (policy == 0) {
			f->early = false;
		} else if (policy == 2) {
			f->process = false;
			f->early = false;
		} else {
			return -EINVAL;
		}
		return 0;
	default:
		return -EINVAL;
	}
}

static inline int mce_kill_get(const struct mce_kill_flags *f)
{
	if (!f->process)
		return 2;
	return f->early ? 1 : 0;
}

// The address-space description of PR_SET_MM: every boundary inside
// [min_addr, max_addr), code non-empty, the other ranges ordered, and
// heap plus data within the data-size limit.
static inline int prctl_mm_map_valid(const struct prctl_mm_map *m, unsigned long min_addr, unsigned long max_addr,
				     unsigned long data_rlim)
{
	const unsigned long long v[] = {m->start_code, m->end_code, m->start_data, m->end_data,
					m->start_brk,  m->brk,	    m->start_stack, m->arg_start,
					m->arg_end,    m->env_start, m->env_end};

	for (unsigned long long x : v)
		if (x < min_addr || x >= max_addr)
			return -EINVAL;
	if (m->start_code >= m->end_code || m->start_data > m->end_data || m->start_brk > m->brk ||
	    m->arg_start > m->arg_end || m->env_start > m->env_end)
		return -EINVAL;
	// Each difference is below max_addr, so the sum cannot wrap.
	if (data_rlim != RLIM_INFINITY && (m->brk - m->start_brk) + (m->end_data - m->start_data) > data_rlim)
		return -EINVAL;
	return 0;
}
