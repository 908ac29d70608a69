// Flow handlers against a recording chip: each case sets a line's state,
// delivers one interrupt and checks the exact sequence of chip calls and
// handler runs, and the state and core bits left behind. Then the
// descriptor store at its limits.
#include <gtest/gtest.h>

#include "doubles.h"
#include "host_support.h"
#include "kernel_names.h"

#include <orvek/errno.h>
#include <orvek/hardirq.h>
#include <orvek/irqdesc.h>
#include <orvek/irqflags.h>
#include <orvek/percpu.h>
#include <orvek/sched.h>

#include "../../../kernel/irq/internals.h"

namespace {

void rec(const char *what)
{
	if (!irqt::log.empty())
		irqt::log += ' ';
	irqt::log += what;
}

void c_mask(struct irq_data *)
{
	rec("mask");
}
void c_unmask(struct irq_data *)
{
	rec("unmask");
}
void c_ack(struct irq_data *)
{
	rec("ack");
}
void c_mask_ack(struct irq_data *)
{
	rec("mask_ack");
}
void c_eoi(struct irq_data *)
{
	rec("eoi");
}

enum Flow { LEVEL, FASTEOI, EDGE, SIMPLE, PERCPU_DEVID };

// What the action's handler does.
enum Handler {
	H_HANDLED,     // returns IRQ_HANDLED
	H_WAKE,	       // returns IRQ_WAKE_THREAD; the action has a thread
	H_WAKE_NOFN,   // returns IRQ_WAKE_THREAD without a thread function
	H_REENTER,     // the first run sees a second interrupt arrive (another CPU)
	H_ENABLES_IRQ, // returns with interrupts enabled
};

struct FlowCase {
	const char *name;
	Flow flow;
	bool mask_ack;		// chip has irq_mask_ack
	unsigned long chip_flags;
	bool has_action;
	unsigned int state_set; // IRQD_* set before the interrupt
	unsigned int istate_set; // IRQS_* set before
	Handler handler;
	const char *calls;	// expected chip calls and handler runs ("H")
	unsigned int state_want, state_mask; // IRQD_* after, compared under mask
	unsigned int istate_want, istate_mask;
	unsigned int count; // per-CPU count after
};

struct irq_desc *g_desc;
Handler g_handler;
int g_runs;

irqreturn_t test_handler(int irq, void *dev_id)
{
	(void)irq;
	(void)dev_id;
	rec("H");
	g_runs++;
	switch (g_handler) {
	case H_HANDLED:
		return IRQ_HANDLED;
	case H_WAKE:
	case H_WAKE_NOFN:
		return IRQ_WAKE_THREAD;
	case H_REENTER:
		if (g_runs == 1)
			g_desc->handle_irq(g_desc);
		return IRQ_HANDLED;
	case H_ENABLES_IRQ:
		local_irq_enable();
		return IRQ_HANDLED;
	}
	return IRQ_NONE;
}

irqreturn_t thread_fn(int, void *)
{
	return IRQ_HANDLED;
}

constexpr unsigned int M = IRQD_IRQ_MASKED, D = IRQD_IRQ_DISABLED, IP = IRQD_IRQ_INPROGRESS;
constexpr unsigned int P = IRQS_PENDING, O = IRQS_ONESHOT;

const FlowCase flow_cases[] = {
	// name, flow, mask_ack, chip flags, action, state, istate, handler, calls, state, mask, istate, mask, count
	{"level runs and unmasks", LEVEL, false, 0, true, 0, 0, H_HANDLED, "mask ack H unmask", 0, M | IP, 0, P, 1},
	{"level uses mask_ack", LEVEL, true, 0, true, 0, 0, H_HANDLED, "mask_ack H unmask", 0, M, 0, P, 1},
	{"level disabled stays masked", LEVEL, false, 0, true, D, 0, H_HANDLED, "mask ack", M | D, M | D, P, P, 0},
	{"level without action", LEVEL, false, 0, false, 0, 0, H_HANDLED, "mask ack", M, M, P, P, 0},
	{"level in progress elsewhere", LEVEL, false, 0, true, IP, 0, H_HANDLED, "mask ack", M | IP, M | IP, 0, P, 0},
	{"level one-shot thread keeps mask", LEVEL, false, 0, true, 0, O, H_WAKE, "mask ack H", M, M, 0, P, 1},
	{"fasteoi runs then eoi", FASTEOI, false, 0, true, 0, 0, H_HANDLED, "H eoi", 0, M | IP, 0, P, 1},
	{"fasteoi disabled masks and eois", FASTEOI, false, 0, true, D, 0, H_HANDLED, "mask eoi", M | D, M | D, P, P,
	 0},
	{"fasteoi busy eoi", FASTEOI, false, 0, true, IP, 0, H_HANDLED, "eoi", IP, M | IP, 0, P, 0},
	{"fasteoi busy eoi-if-handled", FASTEOI, false, IRQCHIP_EOI_IF_HANDLED, true, IP, 0, H_HANDLED, "", IP,
	 M | IP, 0, P, 0},
	{"fasteoi disabled eoi-if-handled", FASTEOI, false, IRQCHIP_EOI_IF_HANDLED, true, D, 0, H_HANDLED, "mask",
	 M | D, M | D, P, P, 0},
	{"fasteoi one-shot handled unmasks", FASTEOI, false, 0, true, 0, O, H_HANDLED, "mask H eoi unmask", 0, M, 0,
	 0, 1},
	{"fasteoi one-shot thread eoi", FASTEOI, false, 0, true, 0, O, H_WAKE, "mask H eoi", M, M, 0, 0, 1},
	{"fasteoi one-shot thread eoi-threaded", FASTEOI, false, IRQCHIP_EOI_THREADED, true, 0, O, H_WAKE, "mask H",
	 M, M, 0, 0, 1},
	{"edge acks and runs", EDGE, false, 0, true, 0, 0, H_HANDLED, "ack H", 0, M | IP, 0, P, 1},
	{"edge disabled lazily masked", EDGE, false, 0, true, D, 0, H_HANDLED, "mask ack", M | D, M | D, P, P, 0},
	{"edge busy elsewhere", EDGE, true, 0, true, IP, 0, H_HANDLED, "mask_ack", M | IP, M | IP, P, P, 0},
	{"edge second edge runs again", EDGE, false, 0, true, 0, 0, H_REENTER, "ack H mask ack unmask H", 0, M | IP,
	 0, P, 1},
	{"simple touches no chip", SIMPLE, false, 0, true, 0, 0, H_HANDLED, "H", 0, M | IP, 0, P, 1},
	{"simple disabled pends", SIMPLE, false, 0, true, D, 0, H_HANDLED, "", D, D, P, P, 0},
	{"wake without thread fn", FASTEOI, false, 0, true, 0, 0, H_WAKE_NOFN, "H eoi", 0, M, 0, P, 1},
	{"handler enabling interrupts", EDGE, false, 0, true, 0, 0, H_ENABLES_IRQ, "ack H", 0, M, 0, P, 1},
	{"percpu devid runs", PERCPU_DEVID, false, 0, true, 0, 0, H_HANDLED, "ack H eoi", 0, 0, 0, 0, 1},
	{"percpu devid spurious disables", PERCPU_DEVID, false, 0, false, 0, 0, H_HANDLED, "ack mask eoi", 0, 0, 0, 0,
	 1},
};

struct FlowTest : ::testing::TestWithParam<FlowCase> {
	struct irq_chip chip = {};
	struct irqaction action = {};
	struct task_struct thread = {};
	unsigned int irq = 0;
	unsigned long percpu_cookie_storage = 0;

	void SetUp() override
	{
		host::set_cpu(0);
		int r = irq_alloc_descs(-1, 0, 1, 0);
		ASSERT_GE(r, 0);
		irq = (unsigned int)r;
		g_desc = irq_to_desc(irq);
	}
	void TearDown() override
	{
		g_desc->action = nullptr;
		irq_free_descs(irq, 1);
	}
};

irq_flow_handler_t flow_of(Flow f)
{
	switch (f) {
	case LEVEL:
		return handle_level_irq;
	case FASTEOI:
		return handle_fasteoi_irq;
	case EDGE:
		return handle_edge_irq;
	case SIMPLE:
		return handle_simple_irq;
	case PERCPU_DEVID:
		return handle_percpu_devid_irq;
	}
	return nullptr;
}

TEST_P(FlowTest, ChipCallSequence)
{
	const FlowCase &c = GetParam();
	struct irq_desc *desc = g_desc;

	chip.name = "fake";
	chip.irq_mask = c_mask;
	chip.irq_unmask = c_unmask;
	chip.irq_ack = c_ack;
	chip.irq_eoi = c_eoi;
	if (c.mask_ack)
		chip.irq_mask_ack = c_mask_ack;
	chip.flags = c.chip_flags;
	if (c.flow == PERCPU_DEVID)
		ASSERT_EQ(irq_set_percpu_devid(irq), 0);
	irq_set_chip_and_handler_name(irq, &chip, flow_of(c.flow), "fake");
	EXPECT_EQ(desc->handle_irq, flow_of(c.flow));

	action.handler = test_handler;
	action.name = "dev";
	action.irq = irq;
	if (c.handler == H_WAKE) {
		action.thread_fn = thread_fn;
		action.thread = &thread;
		action.thread_mask = 1;
	}
	if (c.flow == PERCPU_DEVID) {
		action.percpu_dev_id = &percpu_cookie_storage;
		cpumask_set_cpu(0, desc->percpu_enabled);
	}
	if (c.has_action)
		desc->action = &action;

	// A started, enabled, unmasked line, then the case's own bits.
	irqd_clear(desc, M | D);
	irqd_set(desc, IRQD_IRQ_STARTED | IRQD_ACTIVATED | c.state_set);
	desc->istate |= c.istate_set;
	desc->depth = 0;

	irqt::log.clear();
	irqt::wakeups = 0;
	g_handler = c.handler;
	g_runs = 0;
	unsigned int before = kstat_irqs_cpu(irq, 0);

	local_irq_disable();
	preempt_count_add(HARDIRQ_OFFSET);
	EXPECT_EQ(handle_irq_desc(desc), 0);
	preempt_count_sub(HARDIRQ_OFFSET);
	unsigned long flags;
	local_save_flags(flags);
	EXPECT_TRUE(irqs_disabled_flags(flags)) << "interrupts left enabled";
	local_irq_enable();

	EXPECT_EQ(irqt::log, c.calls);
	EXPECT_EQ(irqd_state(desc) & c.state_mask, c.state_want);
	EXPECT_EQ(desc->istate & c.istate_mask, c.istate_want);
	EXPECT_EQ(kstat_irqs_cpu(irq, 0) - before, c.count);
	EXPECT_FALSE(irqd_has(desc, IP) && !(c.state_set & IP)) << "left in progress";
	if (c.handler == H_WAKE) {
		EXPECT_EQ(irqt::wakeups, 1);
		EXPECT_TRUE(test_bit(IRQTF_RUNTHREAD, &action.thread_flags));
		EXPECT_EQ(desc->threads_oneshot, 1u);
		EXPECT_EQ(atomic_read(&desc->threads_active), 1);
	}
	if (c.handler == H_WAKE_NOFN)
		EXPECT_TRUE(test_bit(IRQTF_WARNED, &action.thread_flags));
	if (c.flow == PERCPU_DEVID && !c.has_action)
		EXPECT_FALSE(cpumask_test_cpu(0, desc->percpu_enabled));
}

INSTANTIATE_TEST_SUITE_P(Flows, FlowTest, ::testing::ValuesIn(flow_cases),
			 [](const ::testing::TestParamInfo<FlowCase> &i) {
				 std::string n = i.param.name;
				 for (char &ch : n)
					 if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')))
						 ch = '_';
				 return n;
			 });

// ---- the descriptor store ----

TEST(IrqDescs, AllocationLimitsAndReuse)
{
	struct irq_desc *desc;

	EXPECT_EQ(irq_alloc_descs(-1, 0, 0, 0), -EINVAL);
	EXPECT_EQ(irq_alloc_descs(20, 21, 1, 0), -EINVAL);

	int a = irq_alloc_descs(-1, 0, 4, 0);
	ASSERT_GE(a, 16); // never below the platform's dynamic bound
	desc = irq_to_desc((unsigned int)a);
	ASSERT_NE(desc, nullptr);
	EXPECT_EQ(irqd_state(desc), (unsigned int)(IRQD_IRQ_DISABLED | IRQD_IRQ_MASKED));
	EXPECT_EQ(desc->depth, 1u);
	EXPECT_EQ(desc->handle_irq, handle_bad_irq);
	EXPECT_EQ(desc->irq_data.chip, &no_irq_chip);
	EXPECT_EQ(desc->irq_data.irq, (unsigned int)a);

	// A fixed run that collides with a taken number.
	EXPECT_EQ(irq_alloc_descs(a - 1 >= 16 ? a - 1 : a + 3, 0, 2, 0), -EEXIST);
	EXPECT_EQ(irq_alloc_descs(a + 2, 0, 1, 0), -EEXIST);

	irq_free_descs((unsigned int)a + 1, 2);
	EXPECT_EQ(irq_to_desc((unsigned int)a + 1), nullptr);
	EXPECT_EQ(irq_alloc_descs(-1, (unsigned int)a, 2, 0), a + 1);
	irq_free_descs((unsigned int)a, 4);
}

TEST(IrqDescs, TopOfTheNumberSpace)
{
	const int top = IRQ_BITMAP_BITS;
	ASSERT_EQ(top, 532740);
	int before = nr_irqs;

	ASSERT_EQ(irq_alloc_descs(top - 1, 0, 1, 0), top - 1);
	EXPECT_EQ(nr_irqs, top);
	EXPECT_EQ(irq_alloc_descs(-1, (unsigned int)top - 1, 1, 0), -ENOMEM);
	EXPECT_EQ(irq_alloc_descs(-1, (unsigned int)top - 3, 3, 0), -ENOMEM);
	ASSERT_EQ(irq_alloc_descs(-1, (unsigned int)top - 3, 2, 0), top - 3);
	irq_free_descs((unsigned int)top - 3, 3);
	EXPECT_EQ(nr_irqs, top); // never shrinks
	EXPECT_GE(nr_irqs, before);
}

TEST(IrqDescs, AffinityArray)
{
	struct irq_affinity_desc aff[2] = {};
	cpumask_set_cpu(1, &aff[0].mask);
	aff[0].is_managed = 1;

	unsigned int next = irq_get_next_irq(16);
	EXPECT_EQ(__irq_alloc_descs(-1, 0, 2, 0, nullptr, aff), -EINVAL); // aff[1] empty
	EXPECT_EQ(irq_get_next_irq(16), next);				// nothing allocated

	cpumask_set_cpu(2, &aff[1].mask);
	int r = __irq_alloc_descs(-1, 0, 2, 0, nullptr, aff);
	ASSERT_GE(r, 0);
	struct irq_desc *d0 = irq_to_desc((unsigned int)r), *d1 = irq_to_desc((unsigned int)r + 1);
	EXPECT_TRUE(irqd_has(d0, IRQD_AFFINITY_SET | IRQD_AFFINITY_MANAGED));
	EXPECT_TRUE(irqd_has(d0, IRQD_MANAGED_SHUTDOWN));
	EXPECT_FALSE(irqd_has(d1, IRQD_AFFINITY_MANAGED));
	EXPECT_TRUE(irqd_has(d1, IRQD_AFFINITY_SET));
	EXPECT_TRUE(cpumask_equal(d1->irq_common_data.affinity, &aff[1].mask));
	irq_free_descs((unsigned int)r, 2);
}

TEST(IrqDescs, LockChecksAndEnforcedContext)
{
	int r = irq_alloc_descs(-1, 0, 2, 0);
	ASSERT_GE(r, 0);
	unsigned int normal = (unsigned int)r, devid = (unsigned int)r + 1;
	ASSERT_EQ(irq_set_percpu_devid(devid), 0);
	EXPECT_EQ(irq_set_percpu_devid(devid), -EINVAL);
	EXPECT_EQ(irq_to_desc(devid)->status_use_accessors & 0x31600u, 0x31600u);

	unsigned long flags;
	struct {
		unsigned int irq, check;
		bool found;
	} cases[] = {
		{normal, 0, true},
		{normal, IRQ_GET_DESC_CHECK_GLOBAL, true},
		{normal, IRQ_GET_DESC_CHECK_PERCPU, false},
		{devid, IRQ_GET_DESC_CHECK_GLOBAL, false},
		{devid, IRQ_GET_DESC_CHECK_PERCPU, true},
		{0x7ffff, 0, false},
	};
	for (auto &c : cases) {
		struct irq_desc *d = __irq_get_desc_lock(c.irq, &flags, false, c.check);
		EXPECT_EQ(d != nullptr, c.found) << c.irq << " check " << c.check;
		if (d)
			__irq_put_desc_unlock(d, flags, false);
	}

	// Per-CPU interrupts report the sum of the CPUs; others tot_count.
	struct irq_desc *dd = irq_to_desc(devid), *nd = irq_to_desc(normal);
	*per_cpu_ptr(dd->kstat_irqs, 1) = 3;
	*per_cpu_ptr(dd->kstat_irqs, 2) = 4;
	EXPECT_EQ(kstat_irqs_usr(devid), 7u);
	*per_cpu_ptr(nd->kstat_irqs, 1) = 3;
	nd->tot_count = 9;
	EXPECT_EQ(kstat_irqs_usr(normal), 9u);

	// Outside hard interrupt context an enforced line is refused.
	irqd_set(nd, IRQD_HANDLE_ENFORCE_IRQCTX);
	irqt::bad_acks = 0;
	EXPECT_EQ(handle_irq_desc(nd), -EPERM);
	EXPECT_EQ(irqt::bad_acks, 0);
	EXPECT_EQ(generic_handle_irq(0x7ffff), -EINVAL);
	irq_free_descs((unsigned int)r, 2);
}

TEST(IrqChip, ModifyStatusAndChainedOnNoChip)
{
	int r = irq_alloc_descs(-1, 0, 1, 0);
	ASSERT_GE(r, 0);
	unsigned int irq = (unsigned int)r;
	struct irq_desc *desc = irq_to_desc(irq);

	irq_modify_status(irq, 0, IRQ_LEVEL | IRQ_NO_BALANCING | IRQ_TYPE_LEVEL_HIGH | IRQ_TYPE_PROBE | 0x80000000u);
	EXPECT_EQ(desc->status_use_accessors, (unsigned int)(IRQ_LEVEL | IRQ_NO_BALANCING | IRQ_TYPE_LEVEL_HIGH));
	EXPECT_TRUE(irqd_has(desc, IRQD_LEVEL | IRQD_NO_BALANCING));
	EXPECT_EQ(irqd_get_trigger_type(&desc->irq_data), (u32)IRQ_TYPE_LEVEL_HIGH);
	// Clearing the settings' trigger keeps the state's last trigger.
	irq_modify_status(irq, IRQ_LEVEL | IRQ_TYPE_SENSE_MASK, 0);
	EXPECT_FALSE(irqd_has(desc, IRQD_LEVEL));
	EXPECT_EQ(irqd_get_trigger_type(&desc->irq_data), (u32)IRQ_TYPE_LEVEL_HIGH);

	// Only no_irq_chip levels: a chained handler is refused unchanged.
	irq_set_chained_handler_and_data(irq, handle_simple_irq, nullptr);
	EXPECT_EQ(desc->handle_irq, handle_bad_irq);
	EXPECT_EQ(desc->action, nullptr);

	// With a real chip it is installed, started and marked.
	irq_set_chip(irq, &dummy_irq_chip);
	irq_set_chained_handler_and_data(irq, handle_simple_irq, &desc);
	EXPECT_EQ(desc->handle_irq, handle_simple_irq);
	EXPECT_EQ(desc->action, &chained_action);
	EXPECT_EQ(desc->irq_common_data.handler_data, &desc);
	EXPECT_TRUE(irqd_has(desc, IRQD_IRQ_STARTED));
	EXPECT_FALSE(irqd_has(desc, IRQD_IRQ_DISABLED));
	EXPECT_EQ(desc->status_use_accessors & (IRQ_NOPROBE | IRQ_NOREQUEST | IRQ_NOTHREAD),
		  (unsigned int)(IRQ_NOPROBE | IRQ_NOREQUEST | IRQ_NOTHREAD));
	// Uninstalling puts the bad handler back, disabled at depth 1.
	irq_set_chained_handler_and_data(irq, nullptr, nullptr);
	EXPECT_EQ(desc->handle_irq, handle_bad_irq);
	EXPECT_EQ(desc->action, nullptr);
	EXPECT_EQ(desc->depth, 1u);
	EXPECT_TRUE(irqd_has(desc, IRQD_IRQ_DISABLED));
	irq_free_descs(irq, 1);
}

TEST(IrqChip, LazyDisableAndEnable)
{
	int r = irq_alloc_descs(-1, 0, 1, 0);
	ASSERT_GE(r, 0);
	struct irq_desc *desc = irq_to_desc((unsigned int)r);
	struct irq_chip chip = {};
	chip.irq_mask = c_mask;
	chip.irq_unmask = c_unmask;
	desc->irq_data.chip = &chip;
	irqd_set(desc, IRQD_ACTIVATED);

	irqt::log.clear();
	irq_startup(desc, false, false); // no irq_startup: enable -> unmask
	EXPECT_EQ(irqt::log, "unmask");
	irq_disable(desc); // lazy: no chip call
	EXPECT_EQ(irqt::log, "unmask");
	EXPECT_TRUE(irqd_has(desc, IRQD_IRQ_DISABLED));
	EXPECT_FALSE(irqd_has(desc, IRQD_IRQ_MASKED));
	desc->status_use_accessors |= IRQ_DISABLE_UNLAZY;
	irq_disable(desc); // already disabled, unlazy: masks now
	EXPECT_EQ(irqt::log, "unmask mask");
	irq_enable(desc);
	EXPECT_EQ(irqt::log, "unmask mask unmask");
	EXPECT_EQ(irqd_state(desc) & (M | D), 0u);
	irq_shutdown(desc);
	EXPECT_EQ(irqt::log, "unmask mask unmask mask");
	EXPECT_EQ(desc->depth, 1u);
	EXPECT_FALSE(irqd_has(desc, IRQD_IRQ_STARTED));
	irq_free_descs((unsigned int)r, 1);
}

} // namespace
