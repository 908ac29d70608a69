// Rewriting live kernel text. A rewrite never lets a processor run a mix
// of old and new bytes: the first byte becomes a breakpoint, then the tail
// is written, then the first byte, with every processor serialised after
// each step. A processor that hits the breakpoint meanwhile finds its
// address in the published batch and continues as the new instruction
// would have.
#include <orvek/atomic.h>
#include <orvek/bug.h>
#include <orvek/cpumask.h>
#include <orvek/kernel.h>
#include <orvek/mm.h>
#include <orvek/mutex.h>
#include <orvek/printk.h>
#include <orvek/slab.h>
#include <orvek/smp.h>
#include <orvek/string.h>
#include <orvek/vmalloc.h>
#include <orvek/vmalloc_map.h>
#include <arch/pgtable.h>
#include <arch/pgtable_types.h>
#include <arch/processor.h>
#include <arch/ptrace.h>
#include <arch/text-patching.h>

DEFINE_MUTEX(text_mutex);

static void sync_core(void)
{
	u32 a = 0, b, c = 0, d;

	// CPUID is serialising: instructions fetched before it are discarded.
	native_cpuid(&a, &b, &c, &d);
}

static const u8 nop2[] = {0x66, 0x90};
static const u8 nop5[] = {0x0f, 0x1f, 0x44, 0x00, 0x00};

// Writable view of kernel text: the direct mapping of its frames while the
// machine is still starting, a temporary mapping of its pages afterwards
// (the text and its direct-map alias may be read-only by then).
static void write_text(void *addr, const void *src, size_t len)
{
	unsigned long start = (unsigned long)addr;
	unsigned long first = start & PAGE_MASK;
	unsigned int npages = (unsigned int)((start + len - first + PAGE_SIZE - 1) >> PAGE_SHIFT);

	if (!slab_is_available() || system_state == SYSTEM_BOOTING) {
		memcpy(__va(__pa(addr)), src, len);
		return;
	}
	struct page *pages[2];
	BUG_ON(npages > 2);
	for (unsigned int i = 0; i < npages; i++)
		pages[i] = __pfn_to_page(PHYS_PFN(__pa(first + i * PAGE_SIZE)));
	u8 *alias = (u8 *)vmap(pages, npages, 0, PAGE_KERNEL);
	BUG_ON(!alias);
	memcpy(alias + (start - first), src, len);
	vunmap(alias);
}

extern "C" void text_poke_early(void *addr, const void *opcode, size_t len)
{
	unsigned long flags;

	local_irq_save(flags);
	memcpy(__va(__pa(addr)), opcode, len);
	sync_core();
	local_irq_restore(flags);
}

extern "C" void *text_poke(void *addr, const void *opcode, size_t len)
{
	lockdep_assert_held(&text_mutex);
	write_text(addr, opcode, len);
	return addr;
}

static void do_sync_core(void *)
{
	sync_core();
}

extern "C" void text_poke_sync(void)
{
	on_each_cpu(do_sync_core, nullptr, 1);
}

struct text_poke_loc {
	unsigned long addr;
	s32 disp;	// jump displacement from the end of the instruction
	u8 len;
	u8 opcode;	// what the breakpoint emulates: RET, JMP or a no-op (0)
	u8 text[POKE_MAX_OPCODE_SIZE];
};

// The batch being applied, published to the breakpoint handler. refs is 1
// while the batch is live, plus one per handler looking at it; the writer
// drops its 1 and waits for the handlers before the batch goes away.
static struct {
	struct text_poke_loc *vec;
	int nr_entries;
	atomic_t refs;
} bp_desc;

static struct text_poke_loc tp_vec[TP_VEC_MAX];
static int tp_vec_nr;

static int patch_cmp(const void *key, const void *elt)
{
	unsigned long a = (unsigned long)key, b = ((const struct text_poke_loc *)elt)->addr;

	return a < b ? -1 : a > b;
}

extern "C" int poke_int3_handler(struct pt_regs *regs)
{
	if (!atomic_inc_not_zero(&bp_desc.refs))
		return 0;
	// Pairs with the write barrier before the breakpoints are written: a
	// processor that sees a breakpoint of the batch sees the batch.
	smp_rmb();

	int handled = 0;
	unsigned long ip = regs->ip - INT3_INSN_SIZE;
	struct text_poke_loc *tp = nullptr;
	for (int i = 0; i < bp_desc.nr_entries; i++) {
		if (patch_cmp((void *)ip, &bp_desc.vec[i]) == 0) {
			tp = &bp_desc.vec[i];
			break;
		}
	}
	if (tp) {
		switch (tp->opcode) {
		case RET_INSN_OPCODE:
			regs->ip = *(unsigned long *)regs->sp;
			regs->sp += sizeof(unsigned long);
			break;
		case JMP8_INSN_OPCODE:
		case JMP32_INSN_OPCODE:
			regs->ip = ip + tp->len + tp->disp;
			break;
		default:
			regs->ip = ip + tp->len;
			break;
		}
		handled = 1;
	}
	atomic_dec(&bp_desc.refs);
	return handled;
}

static void text_poke_bp_batch(struct text_poke_loc *tp, int nr)
{
	static const u8 int3 = INT3_INSN_OPCODE;

	lockdep_assert_held(&text_mutex);
	bp_desc.vec = tp;
	bp_desc.nr_entries = nr;
	smp_wmb();
	atomic_set(&bp_desc.refs, 1);

	// 1: a breakpoint on the first byte of every site.
	for (int i = 0; i < nr; i++) {
		text_poke((void *)tp[i].addr, &int3, INT3_INSN_SIZE);
	}
	text_poke_sync();

	// 2: the new tails, behind the breakpoints.
	bool tails = false;
	for (int i = 0; i < nr; i++) {
		if (tp[i].len > INT3_INSN_SIZE) {
			text_poke((void *)(tp[i].addr + INT3_INSN_SIZE), tp[i].text + INT3_INSN_SIZE,
				  tp[i].len - INT3_INSN_SIZE);
			tails = true;
		}
	}
	if (tails)
		text_poke_sync();

	// 3: the new first bytes replace the breakpoints.
	for (int i = 0; i < nr; i++)
		text_poke((void *)tp[i].addr, tp[i].text, INT3_INSN_SIZE);
	text_poke_sync();

	// 4: the finished instructions once more. A translating emulator may
	// have copied a breakpoint into a translation that was being built
	// while step 3 wrote the page; that translation outlives the write and
	// keeps trapping after the batch is gone. Every translation begun
	// before the synchronisation above is finished, so this write reaches
	// them all and the synchronisation after it retires them. Rewriting
	// the same bytes changes nothing a processor can see.
	for (int i = 0; i < nr; i++)
		text_poke((void *)tp[i].addr, tp[i].text, tp[i].len);
	text_poke_sync();

	// No processor enters the handler for this batch after the last
	// synchronisation; wait for those still inside it.
	if (!atomic_dec_and_test(&bp_desc.refs))
		while (atomic_read(&bp_desc.refs))
			cpu_relax();
	bp_desc.vec = nullptr;
	bp_desc.nr_entries = 0;
}

static void text_poke_loc_init(struct text_poke_loc *tp, void *addr, const void *opcode, size_t len,
			       const void *emulate)
{
	BUG_ON(len < 1 || len > POKE_MAX_OPCODE_SIZE);
	if (!emulate)
		emulate = opcode;
	memset(tp, 0, sizeof(*tp));
	tp->addr = (unsigned long)addr;
	tp->len = (u8)len;
	memcpy(tp->text, opcode, len);

	const u8 *e = (const u8 *)emulate;
	switch (e[0]) {
	case RET_INSN_OPCODE:
		tp->opcode = RET_INSN_OPCODE;
		break;
	case JMP8_INSN_OPCODE:
		BUG_ON(len != JMP8_INSN_SIZE);
		tp->opcode = JMP8_INSN_OPCODE;
		tp->disp = (s8)e[1];
		break;
	case JMP32_INSN_OPCODE:
		BUG_ON(len != JMP32_INSN_SIZE);
		tp->opcode = JMP32_INSN_OPCODE;
		memcpy(&tp->disp, e + 1, sizeof(tp->disp));
		break;
	default:
		// Only no-ops are emulated by skipping; a call cannot be,
		// since the breakpoint frame sits where it would push.
		BUG_ON(!((len == sizeof(nop2) && !memcmp(e, nop2, len)) ||
			 (len == sizeof(nop5) && !memcmp(e, nop5, len))));
		break;
	}
}

extern "C" bool text_poke_queue_full(void *addr)
{
	if (!tp_vec_nr)
		return false;
	if (tp_vec_nr == TP_VEC_MAX)
		return true;
	// The handler's search wants the batch in address order.
	return tp_vec[tp_vec_nr - 1].addr >= (unsigned long)addr;
}

extern "C" void text_poke_finish(void)
{
	if (!tp_vec_nr)
		return;
	text_poke_bp_batch(tp_vec, tp_vec_nr);
	tp_vec_nr = 0;
}

extern "C" void text_poke_queue(void *addr, const void *opcode, size_t len, const void *emulate)
{
	if (text_poke_queue_full(addr))
		text_poke_finish();
	text_poke_loc_init(&tp_vec[tp_vec_nr++], addr, opcode, len, emulate);
}

extern "C" void text_poke_bp(void *addr, const void *opcode, size_t len, const void *emulate)
{
	struct text_poke_loc tp;

	text_poke_loc_init(&tp, addr, opcode, len, emulate);
	text_poke_bp_batch(&tp, 1);
}
