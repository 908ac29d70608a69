// The boot-time switch to a larger log buffer ("log_buf_len=", or room for
// many possible CPUs) and the kernel-message dumpers with their iterator.
//
// The switch runs once on the boot CPU with interrupts off; NMI writers may
// still store into the static ring meanwhile, hence the second copy. The
// dumper list changes under dump_list_lock and is walked under RCU, so
// kmsg_dump takes no lock and works with other CPUs stopped.
#include <orvek/bitops.h>
#include <orvek/cmdline.h>
#include <orvek/cpumask.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/irqflags.h>
#include <orvek/kernel.h>
#include <orvek/kmsg_dump.h>
#include <orvek/memblock.h>
#include <orvek/moduleparam.h>
#include <orvek/rcupdate.h>
#include <orvek/spinlock.h>
#include <orvek/string.h>

#include "internal.h"

#define LOG_BUF_LEN_MAX (u32)(1U << 31)
#define __LOG_BUF_LEN (1U << LOG_BUF_SHIFT)
#define __LOG_CPU_MAX_BUF_LEN 4096

// Requested size, a power of two above log_buf_len; 0 when none.
unsigned long new_log_buf_len __initdata;
static struct printk_ringbuffer printk_rb_dynamic;
static char setup_text_buf[PRINTKRB_RECORD_MAX] __initdata;

extern "C" char *log_buf_addr_get(void)
{
	return log_buf;
}

extern "C" u32 log_buf_len_get(void)
{
	return log_buf_len;
}

static unsigned long roundup_pow2(unsigned long n)
{
	return n <= 1 ? 1 : 1UL << fls_long(n - 1);
}

static unsigned int ilog2_ul(unsigned long n)
{
	return (unsigned int)fls_long(n) - 1;
}

extern "C" void log_buf_len_update(u64 size)
{
	if (size > (u64)LOG_BUF_LEN_MAX) {
		size = (u64)LOG_BUF_LEN_MAX;
		printk(KERN_ERR "printk: log_buf over 2G is not supported.\n");
	}
	if (size)
		size = roundup_pow2((unsigned long)size);
	if (size > log_buf_len)
		new_log_buf_len = (unsigned long)size;
}

static int __init log_buf_len_setup(char *str)
{
	if (!str)
		return -EINVAL;
	log_buf_len_update(memparse(str, &str));
	return 0;
}
early_param("log_buf_len", log_buf_len_setup);

static void __init log_buf_add_cpu(void)
{
	unsigned int possible_cpus = num_possible_cpus();

	if (possible_cpus == 1)
		return;
	unsigned int cpu_extra = (possible_cpus - 1) * __LOG_CPU_MAX_BUF_LEN;
	// Small machines keep the static buffer.
	if (cpu_extra <= __LOG_BUF_LEN / 2)
		return;
	printk(KERN_INFO "printk: log_buf_len individual max cpu contribution: %d bytes\n", __LOG_CPU_MAX_BUF_LEN);
	printk(KERN_INFO "printk: log_buf_len total cpu_extra contributions: %d bytes\n", cpu_extra);
	printk(KERN_INFO "printk: log_buf_len min size: %d bytes\n", __LOG_BUF_LEN);
	log_buf_len_update(cpu_extra + __LOG_BUF_LEN);
}

// Copies one record; the destination numbers it itself (the same number as
// long as nothing was lost). Returns the ring space used, 0 on failure.
static unsigned int __init add_to_rb(struct printk_ringbuffer *rb, struct printk_record *r)
{
	struct prb_reserved_entry e;
	struct printk_record dest_r;

	prb_rec_init_wr(&dest_r, r->info->text_len);
	if (!prb_reserve(&e, rb, &dest_r))
		return 0;
	memcpy(&dest_r.text_buf[0], &r->text_buf[0], r->info->text_len);
	dest_r.info->text_len = r->info->text_len;
	dest_r.info->facility = r->info->facility;
	dest_r.info->level = r->info->level;
	dest_r.info->flags = r->info->flags;
	dest_r.info->ts_nsec = r->info->ts_nsec;
	dest_r.info->caller_id = r->info->caller_id;
	memcpy(&dest_r.info->dev_info, &r->info->dev_info, sizeof(dest_r.info->dev_info));
	prb_final_commit(&e);
	return prb_record_text_space(&e);
}

extern "C" void __init setup_log_buf(int early)
{
	struct printk_info *new_infos;
	unsigned int new_descs_count;
	struct prb_desc *new_descs;
	struct printk_info info;
	struct printk_record r;
	unsigned int text_size;
	size_t new_descs_size;
	size_t new_infos_size;
	unsigned long flags;
	char *new_log_buf;
	unsigned int free;
	u64 seq;

	if (!early)
		__printk_percpu_data_ready = true;
	// The switch happens once.
	if (log_buf != printk_rb_static.text_data_ring.data)
		return;
	if (!early && !new_log_buf_len)
		log_buf_add_cpu();
	if (!new_log_buf_len)
		return;

	new_descs_count = (unsigned int)(new_log_buf_len >> PRB_AVGBITS);
	if (new_descs_count == 0) {
		printk(KERN_ERR "printk: new_log_buf_len: %lu too small\n", new_log_buf_len);
		return;
	}
	new_log_buf = (char *)memblock_alloc(new_log_buf_len, 8);
	if (unlikely(!new_log_buf)) {
		printk(KERN_ERR "printk: log_buf_len: %lu text bytes not available\n", new_log_buf_len);
		return;
	}
	new_descs_size = new_descs_count * sizeof(struct prb_desc);
	new_descs = (struct prb_desc *)memblock_alloc(new_descs_size, 8);
	if (unlikely(!new_descs)) {
		printk(KERN_ERR "printk: log_buf_len: %zu desc bytes not available\n", new_descs_size);
		goto err_free_log_buf;
	}
	new_infos_size = new_descs_count * sizeof(struct printk_info);
	new_infos = (struct printk_info *)memblock_alloc(new_infos_size, 8);
	if (unlikely(!new_infos)) {
		printk(KERN_ERR "printk: log_buf_len: %zu info bytes not available\n", new_infos_size);
		goto err_free_descs;
	}

	prb_rec_init_rd(&r, &info, &setup_text_buf[0], sizeof(setup_text_buf));
	prb_init(&printk_rb_dynamic, new_log_buf, ilog2_ul(new_log_buf_len), new_descs, ilog2_ul(new_descs_count),
		 new_infos);

	local_irq_save(flags);
	log_buf_len = (u32)new_log_buf_len;
	log_buf = new_log_buf;
	new_log_buf_len = 0;
	free = __LOG_BUF_LEN;
	prb_for_each_record(0, &printk_rb_static, seq, &r)
	{
		text_size = add_to_rb(&printk_rb_dynamic, &r);
		if (text_size > free)
			free = 0;
		else
			free -= text_size;
	}
	prb = &printk_rb_dynamic;
	local_irq_restore(flags);

	// Records stored into the static ring from NMI during the copy.
	prb_for_each_record(seq, &printk_rb_static, seq, &r)
	{
		text_size = add_to_rb(&printk_rb_dynamic, &r);
		if (text_size > free)
			free = 0;
		else
			free -= text_size;
	}
	if (seq != prb_next_seq(&printk_rb_static))
		printk(KERN_ERR "printk: dropped %llu messages\n",
		       (unsigned long long)(prb_next_seq(&printk_rb_static) - seq));

	printk(KERN_INFO "printk: log_buf_len: %u bytes\n", log_buf_len);
	printk(KERN_INFO "printk: early log buf free: %u(%u%%)\n", free, (free * 100) / __LOG_BUF_LEN);
	return;

err_free_descs:
	memblock_free(new_descs, new_descs_size);
err_free_log_buf:
	memblock_free(new_log_buf, new_log_buf_len);
}

// ---- Dumpers ----

static LIST_HEAD(dump_list);
static DEFINE_SPINLOCK(dump_list_lock);
static bool always_kmsg_dump;
__module_param_call(always_kmsg_dump, "printk.always_kmsg_dump", param_ops_bool, &always_kmsg_dump, 0644, -1, 0);

extern "C" int kmsg_dump_register(struct kmsg_dumper *dumper)
{
	unsigned long flags;
	int err = -EBUSY;

	if (!dumper->dump)
		return -EINVAL;
	spin_lock_irqsave(&dump_list_lock, flags);
	if (!dumper->registered) {
		dumper->registered = true;
		// Published with its links set: RCU readers see a whole entry.
		dumper->list.next = &dump_list;
		dumper->list.prev = dump_list.prev;
		rcu_assign_pointer(dump_list.prev->next, &dumper->list);
		dump_list.prev = &dumper->list;
		err = 0;
	}
	spin_unlock_irqrestore(&dump_list_lock, flags);
	return err;
}

extern "C" int kmsg_dump_unregister(struct kmsg_dumper *dumper)
{
	unsigned long flags;
	int err = -EINVAL;

	spin_lock_irqsave(&dump_list_lock, flags);
	if (dumper->registered) {
		dumper->registered = false;
		// Readers inside the entry still find their way on through next.
		dumper->list.next->prev = dumper->list.prev;
		WRITE_ONCE(dumper->list.prev->next, dumper->list.next);
		err = 0;
	}
	spin_unlock_irqrestore(&dump_list_lock, flags);
	synchronize_rcu();
	return err;
}

extern "C" const char *kmsg_dump_reason_str(enum kmsg_dump_reason reason)
{
	switch (reason) {
	case KMSG_DUMP_PANIC:
		return "Panic";
	case KMSG_DUMP_OOPS:
		return "Oops";
	case KMSG_DUMP_EMERG:
		return "Emergency";
	case KMSG_DUMP_SHUTDOWN:
		return "Shutdown";
	default:
		return "Unknown";
	}
}

extern "C" void kmsg_dump(enum kmsg_dump_reason reason)
{
	rcu_read_lock();
	for (struct list_head *pos = rcu_dereference(dump_list.next); pos != &dump_list;
	     pos = rcu_dereference(pos->next)) {
		struct kmsg_dumper *dumper = container_of(pos, struct kmsg_dumper, list);
		enum kmsg_dump_reason max_reason = dumper->max_reason;

		if (max_reason == KMSG_DUMP_UNDEF)
			max_reason = always_kmsg_dump ? KMSG_DUMP_MAX : KMSG_DUMP_OOPS;
		if (reason > max_reason)
			continue;
		dumper->dump(dumper, reason);
	}
	rcu_read_unlock();
}

extern "C" void kmsg_dump_rewind(struct kmsg_dump_iter *iter)
{
	iter->cur_seq = latched_clear_seq();
	iter->next_seq = prb_next_seq(prb);
}

extern "C" bool kmsg_dump_get_line(struct kmsg_dump_iter *iter, bool syslog, char *line, size_t size, size_t *len)
{
	u64 min_seq = latched_clear_seq();
	struct printk_info info;
	unsigned int line_count;
	struct printk_record r;
	size_t l = 0;
	bool ret = false;

	if (iter->cur_seq < min_seq)
		iter->cur_seq = min_seq;
	prb_rec_init_rd(&r, &info, line, (unsigned int)size);
	if (line) {
		if (!prb_read_valid(prb, iter->cur_seq, &r))
			goto out;
		l = record_print_text(&r, syslog, printk_time);
	} else {
		if (!prb_read_valid_info(prb, iter->cur_seq, &info, &line_count))
			goto out;
		l = get_record_print_text_size(&info, line_count, syslog, printk_time);
	}
	iter->cur_seq = r.info->seq + 1;
	ret = true;
out:
	if (len)
		*len = l;
	return ret;
}

extern "C" bool kmsg_dump_get_buffer(struct kmsg_dump_iter *iter, bool syslog, char *buf, size_t size,
				     size_t *len_out)
{
	u64 min_seq = latched_clear_seq();
	struct printk_info info;
	struct printk_record r;
	u64 seq, next_seq;
	size_t len = 0;
	bool ret = false;
	bool time = printk_time;

	if (!buf || !size)
		goto out;
	if (iter->cur_seq < min_seq)
		iter->cur_seq = min_seq;
	if (prb_read_valid_info(prb, iter->cur_seq, &info, nullptr)) {
		if (info.seq != iter->cur_seq)
			iter->cur_seq = info.seq;
	}
	if (iter->cur_seq >= iter->next_seq)
		goto out;

	// The newest records that fit, one byte kept for the terminator.
	seq = find_first_fitting_seq(iter->cur_seq, iter->next_seq, size - 1, syslog, time);
	next_seq = seq;

	prb_rec_init_rd(&r, &info, buf, (unsigned int)size);
	prb_for_each_record(seq, prb, seq, &r)
	{
		if (r.info->seq >= iter->next_seq)
			break;
		len += record_print_text(&r, syslog, time);
		prb_rec_init_rd(&r, &info, buf + len, (unsigned int)(size - len));
	}
	iter->next_seq = next_seq;
	ret = true;
out:
	if (len_out)
		*len_out = len;
	return ret;
}
