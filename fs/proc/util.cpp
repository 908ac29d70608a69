// Rules of proc that need nothing of the machine: file names read as
// numbers, the order of registry names, task state letters and signal
// set text.
#include "internal.h"

#include <orvek/string.h>

extern "C" {

// Digits only, no leading zero except "0" itself. A partial value that
// could overflow 32 bits with the next digit ends the number, so the
// largest accepted value is 4294967279 and ~0U never means a number.
unsigned int name_to_int(const char *name, unsigned int len)
{
	unsigned int n = 0;

	if (len > 1 && *name == '0')
		return ~0U;
	if (len == 0)
		return ~0U;
	do {
		unsigned int c = (unsigned char)*name++ - '0';

		if (c > 9)
			return ~0U;
		if (n >= (~0U - 9) / 10)
			return ~0U;
		n = n * 10 + c;
	} while (--len);
	return n;
}

// Shorter names first, equal lengths by unsigned bytes: "fs" < "bus" < "mounts".
int proc_match_order(unsigned int len1, const char *name1, unsigned int len2, const char *name2)
{
	if (len1 < len2)
		return -1;
	if (len1 > len2)
		return 1;
	return memcmp(name1, name2, len1);
}

static const char *const task_state_array[] = {
	"R (running)",	  "S (sleeping)", "D (disk sleep)", "T (stopped)", "t (tracing stop)",
	"X (dead)",	  "Z (zombie)",	  "P (parked)",	    "I (idle)",
};

#define TASK_REPORT 0x7fU
#define TASK_REPORT_IDLE 0x80U
#define TASK_STATE_NOLOAD 0x400U
#define TASK_STATE_RTLOCK_WAIT 0x1000U
#define TASK_STATE_FROZEN 0x8000U

unsigned int proc_task_state_index(unsigned int state, unsigned int exit_state)
{
	unsigned int v = (state | exit_state) & TASK_REPORT;

	if ((state & (TASK_STATE_NOLOAD | 0x2U)) == (TASK_STATE_NOLOAD | 0x2U))
		v = TASK_REPORT_IDLE;
	// Sleeps on a real-time lock or in the freezer report as disk sleep.
	if (state & (TASK_STATE_RTLOCK_WAIT | TASK_STATE_FROZEN))
		v = 0x2U;
	return v ? 32 - (unsigned int)__builtin_clz(v) : 0;
}

const char *proc_task_state_name(unsigned int index)
{
	if (index >= ARRAY_SIZE(task_state_array))
		return task_state_array[0];
	return task_state_array[index];
}

// 16 hexadecimal digits: signal n is bit n-1, the highest signals first.
int render_sigset_buf(char *buf, const unsigned long *set_words, unsigned int nwords)
{
	int len = 0;

	for (int i = 60; i >= 0; i -= 4) {
		unsigned int x = 0;
		unsigned int word = (unsigned int)i / (8 * sizeof(unsigned long));
		unsigned int bit = (unsigned int)i % (8 * sizeof(unsigned long));

		if (word < nwords)
			x = (unsigned int)(set_words[word] >> bit) & 0xf;
		buf[len++] = "0123456789abcdef"[x];
	}
	buf[len] = '\0';
	return len;
}

// The legacy adjustment shown for an OOM score adjustment: 1000 is 15,
// everything else scales by 17/1000 and is capped at 15.
int proc_oom_adj_from_score_adj(int score_adj)
{
	int oom_adj;

	if (score_adj == 1000)
		return 15;
	oom_adj = score_adj * 17 / 1000;
	return oom_adj > 15 ? 15 : oom_adj;
}

// The score adjustment stored for a legacy value (already range-checked):
// 15 is 1000, -17 becomes -1000.
int proc_oom_score_adj_from_adj(int oom_adj)
{
	if (oom_adj == 15)
		return 1000;
	return oom_adj * 1000 / 17;
}

} // extern "C"
