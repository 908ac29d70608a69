// Register sets: views of a task's registers for ptrace and core dumps.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

#ifndef __user
#define __user
#endif

struct task_struct;
struct user_regset;

// An output buffer that a regset's get routine fills.
struct membuf {
	void *p;
	size_t left;
};

static inline int membuf_write(struct membuf *s, const void *v, size_t size)
{
	if (s->left) {
		if (size > s->left)
			size = s->left;
		__builtin_memcpy(s->p, v, size);
		s->p = (char *)s->p + size;
		s->left -= size;
	}
	return (int)s->left;
}
