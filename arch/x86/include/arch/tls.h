// Per-thread TLS descriptors (GDT entries 12-14).
#pragma once

#include <arch/desc.h>
#include <orvek/compiler.h>
#include <orvek/regset.h>
#include <orvek/types.h>
#include <uapi/orvek/ldt.h>

__BEGIN_DECLS
int do_set_thread_area(struct task_struct *p, int idx, struct user_desc __user *u_info, int can_allocate);
int do_get_thread_area(struct task_struct *p, int idx, struct user_desc __user *u_info);
void fill_user_desc(struct user_desc *info, int idx, const struct desc_struct *desc);
void fill_desc_from_user(struct desc_struct *desc, const struct user_desc *info);
int regset_tls_active(struct task_struct *target, const struct user_regset *regset);
int regset_tls_get(struct task_struct *target, const struct user_regset *regset, struct membuf to);
int regset_tls_set(struct task_struct *target, const struct user_regset *regset, unsigned int pos,
		   unsigned int count, const void *kbuf, const void __user *ubuf);
void load_TLS(struct thread_struct *t, unsigned int cpu);
void asm_load_gs_index(unsigned int selector);
__END_DECLS
