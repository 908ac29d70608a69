// Segment descriptor requests of set_thread_area, get_thread_area and
// modify_ldt.
#pragma once

#define LDT_ENTRIES 8192
#define LDT_ENTRY_SIZE 8

struct user_desc {
	unsigned int entry_number;
	unsigned int base_addr;
	unsigned int limit;
	unsigned int seg_32bit : 1;
	unsigned int contents : 2;
	unsigned int read_exec_only : 1;
	unsigned int limit_in_pages : 1;
	unsigned int seg_not_present : 1;
	unsigned int useable : 1;
	unsigned int lm : 1;
};

#define MODIFY_LDT_CONTENTS_DATA 0
#define MODIFY_LDT_CONTENTS_STACK 1
#define MODIFY_LDT_CONTENTS_CODE 2

#ifdef __cplusplus
static_assert(sizeof(struct user_desc) == 16, "user_desc size");
static_assert(__builtin_offsetof(struct user_desc, entry_number) == 0, "entry_number offset");
static_assert(__builtin_offsetof(struct user_desc, limit) == 8, "limit offset");
#endif
