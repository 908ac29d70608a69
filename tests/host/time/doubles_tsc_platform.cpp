// The platform beside the TSC code: a legacy PIC, the delay loop's
// values, one memory node, and a system workqueue that records what is
// queued instead of running it.
#include <orvek/delay.h>
#include <orvek/init.h>
#include <orvek/topology.h>
#include <orvek/workqueue.h>

#include <arch/i8259.h>

extern "C" {
static struct legacy_pic pic_with_irqs = {.nr_legacy_irqs = 16};
struct legacy_pic *legacy_pic = &pic_with_irqs;
unsigned long loops_per_jiffy;
unsigned long lpj_fine;
struct workqueue_struct *system_wq;

void use_tsc_delay(void)
{
}

void udelay(unsigned long)
{
}

unsigned int num_online_nodes(void)
{
	return 1;
}

struct delayed_work *tsc_test_queued_work;
unsigned long tsc_test_queued_delay;

bool queue_delayed_work_on(int, struct workqueue_struct *, struct delayed_work *dwork, unsigned long delay)
{
	tsc_test_queued_work = dwork;
	tsc_test_queued_delay = delay;
	return true;
}

void delayed_work_timer_fn(struct timer_list *)
{
}
}
