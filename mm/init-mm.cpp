// The kernel's own address space. It has no areas; its page directory is
// the boot top-level table, whose upper half every user address space
// shares. Kernel threads that borrow no other address space run on it.
#include <orvek/cpumask.h>
#include <orvek/init.h>
#include <orvek/mm.h>
#include <orvek/user_namespace.h>

extern "C" {
// init_mm followed by its CPU bitmap: the bitmap of every other address
// space is sized at run time, this one for the largest configuration.
struct init_mm_storage {
	struct mm_struct mm;
	unsigned long cpu_bitmap[BITS_TO_LONGS(NR_CPUS)];
};

constinit struct init_mm_storage init_mm_storage = {
	.mm = {
		.mm_mt = {{__SPIN_LOCK_UNLOCKED(init_mm_storage.mm.mm_mt.ma_lock)}, nullptr, MM_MT_FLAGS},
		.mm_users = ATOMIC_INIT(2),
		// One reference that is never dropped, one for the boot task's
		// active_mm.
		.mm_count = ATOMIC_INIT(2),
		.page_table_lock = __SPIN_LOCK_UNLOCKED(init_mm_storage.mm.page_table_lock),
		.mmap_lock = __RWSEM_INITIALIZER(init_mm_storage.mm.mmap_lock),
		.mmlist = LIST_HEAD_INIT(init_mm_storage.mm.mmlist),
		.write_protect_seq = SEQCNT_ZERO(init_mm_storage.mm.write_protect_seq),
		.arg_lock = __SPIN_LOCK_UNLOCKED(init_mm_storage.mm.arg_lock),
		.ioctx_lock = __SPIN_LOCK_UNLOCKED(init_mm_storage.mm.ioctx_lock),
		.user_ns = &init_user_ns,
		.pasid = 0xFFFFFFFFu,
	},
	.cpu_bitmap = {},
};
}

extern "C" struct mm_struct init_mm __attribute__((alias("init_mm_storage")));

// Records the kernel image's bounds and the boot page directory, from the
// architecture's start-up before any address space is switched to.
extern "C" void setup_initial_init_mm(void *start_code, void *end_code, void *end_data, void *brk)
{
	init_mm.pgd = (pgd_t *)init_top_pgt;
	init_mm.start_code = (unsigned long)start_code;
	init_mm.end_code = (unsigned long)end_code;
	init_mm.end_data = (unsigned long)end_data;
	init_mm.brk = (unsigned long)brk;
	init_mm.context.ctx_id = 1;
	init_mm.task_size = 0;
}
