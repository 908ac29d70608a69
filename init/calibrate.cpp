// Delay-loop calibration: loops per jiffy for the busy-wait routines, and
// the BogoMIPS figure that goes with it.
//
// Each processor calibrates itself with interrupts on (the tick must
// advance); processors start one at a time, so the globals need no lock.
#include <arch/tsc.h>
#include <orvek/cmdline.h>
#include <orvek/cpumask.h>
#include <orvek/delay.h>
#include <orvek/init.h>
#include <orvek/jiffies.h>
#include <orvek/kstrtox.h>
#include <orvek/percpu.h>
#include <orvek/printk.h>
#include <orvek/smp.h>

#include "calibrate.h"

extern "C" {
unsigned long loops_per_jiffy = 1 << 12;
unsigned long preset_lpj;
unsigned long lpj_fine;
}

static unsigned long cpu_loops_per_jiffy[NR_CPUS];

static int __init lpj_setup(char *str)
{
	preset_lpj = simple_strtoul(str, nullptr, 0);
	return 1;
}
__setup("lpj=", lpj_setup);

#define DELAY_CALIBRATION_TICKS ((HZ < 100) ? 1 : (HZ / 100))
#define MAX_DIRECT_CALIBRATION_RETRIES 5

// Measures the delay timer against the tick: the rate is the timer's
// advance over DELAY_CALIBRATION_TICKS ticks, taken five times; outliers
// are dropped until the rest agree within an eighth.
unsigned long calibrate_delay_direct(const struct calibrate_clock *clk)
{
	unsigned long pre_start, start, post_start;
	unsigned long pre_end, end, post_end;
	unsigned long start_jiffies;
	unsigned long timer_rate_min, timer_rate_max;
	unsigned long good_timer_sum = 0;
	unsigned long good_timer_count = 0;
	unsigned long measured_times[MAX_DIRECT_CALIBRATION_RETRIES];
	int max = -1;
	int min = -1;

	if (clk->read_timer(&pre_start) < 0)
		return 0;

	for (int i = 0; i < MAX_DIRECT_CALIBRATION_RETRIES; i++) {
		pre_start = 0;
		clk->read_timer(&start);
		start_jiffies = clk->jiffies();
		while (time_before_eq(clk->jiffies(), start_jiffies + 1)) {
			pre_start = start;
			clk->read_timer(&start);
		}
		clk->read_timer(&post_start);

		pre_end = 0;
		end = post_start;
		while (time_before_eq(clk->jiffies(), start_jiffies + 1 + DELAY_CALIBRATION_TICKS)) {
			pre_end = end;
			clk->read_timer(&end);
		}
		clk->read_timer(&post_end);

		timer_rate_max = (post_end - pre_start) / DELAY_CALIBRATION_TICKS;
		timer_rate_min = (pre_end - post_start) / DELAY_CALIBRATION_TICKS;

		if (start >= post_end)
			printk(KERN_NOTICE "calibrate_delay_direct() ignoring timer_rate as we had a TSC wrap "
					   "around start=%lu >=post_end=%lu\n",
			       start, post_end);
		if (start < post_end && pre_start != 0 && pre_end != 0 &&
		    (timer_rate_max - timer_rate_min) < (timer_rate_max >> 3)) {
			good_timer_count++;
			good_timer_sum += timer_rate_max;
			measured_times[i] = timer_rate_max;
			if (max < 0 || timer_rate_max > measured_times[max])
				max = i;
			if (min < 0 || timer_rate_max < measured_times[min])
				min = i;
		} else {
			measured_times[i] = 0;
		}
	}

	while (good_timer_count > 1) {
		unsigned long estimate = good_timer_sum / good_timer_count;
		unsigned long maxdiff = estimate >> 3;

		if ((measured_times[max] - measured_times[min]) < maxdiff)
			return estimate;

		good_timer_sum = 0;
		good_timer_count = 0;
		if ((measured_times[max] - estimate) < (estimate - measured_times[min])) {
			printk(KERN_NOTICE "calibrate_delay_direct() dropping min bogoMips estimate %d = %lu\n", min,
			       measured_times[min]);
			measured_times[min] = 0;
			min = max;
		} else {
			printk(KERN_NOTICE "calibrate_delay_direct() dropping max bogoMips estimate %d = %lu\n", max,
			       measured_times[max]);
			measured_times[max] = 0;
			max = min;
		}
		for (int i = 0; i < MAX_DIRECT_CALIBRATION_RETRIES; i++) {
			if (measured_times[i] == 0)
				continue;
			good_timer_count++;
			good_timer_sum += measured_times[i];
			if (measured_times[i] < measured_times[min])
				min = i;
			if (measured_times[i] > measured_times[max])
				max = i;
		}
	}

	printk(KERN_NOTICE "calibrate_delay_direct() failed to get a good estimate for loops_per_jiffy.\n"
			   "Probably due to long platform interrupts. Consider using \"lpj=\" boot option.\n");
	return 0;
}

#define LPS_PREC 8

// Doubles the trial delay until a tick passes within it, then narrows
// the value down bit by bit to LPS_PREC bits of precision.
unsigned long calibrate_delay_converge(const struct calibrate_clock *clk)
{
	unsigned long lpj, lpj_base, ticks, loopadd, loopadd_base, chop_limit;
	int trials = 0, band = 0, trial_in_band = 0;

	lpj = (1 << 12);

	ticks = clk->jiffies();
	while (ticks == clk->jiffies())
		;
	ticks = clk->jiffies();
	do {
		if (++trial_in_band == (1 << band)) {
			++band;
			trial_in_band = 0;
		}
		clk->delay(lpj * band);
		trials += band;
	} while (ticks == clk->jiffies());
	trials -= band;
	loopadd_base = lpj * band;
	lpj_base = lpj * trials;

recalibrate:
	lpj = lpj_base;
	loopadd = loopadd_base;

	chop_limit = lpj >> LPS_PREC;
	while (loopadd > chop_limit) {
		lpj += loopadd;
		ticks = clk->jiffies();
		while (ticks == clk->jiffies())
			;
		ticks = clk->jiffies();
		clk->delay(lpj);
		if (clk->jiffies() != ticks)
			lpj -= loopadd;
		loopadd >>= 1;
	}

	// Every step kept: the start was far too low.
	if (lpj + loopadd * 2 == lpj_base + loopadd_base * 2) {
		lpj_base = lpj;
		loopadd_base <<= 2;
		goto recalibrate;
	}
	return lpj;
}

static bool printed;

void calibration_delay_done(void)
{
}

void calibrate_delay_on(const struct calibrate_clock *clk, unsigned int cpu)
{
	unsigned long lpj;

	if (cpu_loops_per_jiffy[cpu]) {
		lpj = cpu_loops_per_jiffy[cpu];
		if (!printed)
			printk(KERN_INFO "Calibrating delay loop (skipped) already calibrated this CPU");
	} else if (preset_lpj) {
		lpj = preset_lpj;
		if (!printed)
			printk(KERN_INFO "Calibrating delay loop (skipped) preset value.. ");
	} else if (!printed && lpj_fine) {
		lpj = lpj_fine;
		printk(KERN_INFO "Calibrating delay loop (skipped), value calculated using timer frequency.. ");
	} else if ((lpj = clk->is_known()) != 0) {
	} else if ((lpj = calibrate_delay_direct(clk)) != 0) {
		if (!printed)
			printk(KERN_INFO "Calibrating delay using timer specific routine.. ");
	} else {
		if (!printed)
			printk(KERN_INFO "Calibrating delay loop... ");
		lpj = calibrate_delay_converge(clk);
	}
	cpu_loops_per_jiffy[cpu] = lpj;
	if (!printed)
		printk(KERN_CONT "%lu.%02lu BogoMIPS (lpj=%lu)\n", lpj / (500000 / HZ), (lpj / (5000 / HZ)) % 100,
		       lpj);
	loops_per_jiffy = lpj;
	printed = true;
	calibration_delay_done();
}

// The machine's own clock: the TSC as the delay timer, jiffies as the tick.
static int tsc_read_current_timer(unsigned long *timer_val)
{
	return read_current_timer(timer_val);
}

static unsigned long read_jiffies(void)
{
	return jiffies;
}

static const struct calibrate_clock machine_clock = {
	.read_timer = tsc_read_current_timer,
	.jiffies = read_jiffies,
	.delay = __delay,
	.is_known = calibrate_delay_is_known,
};

extern "C" void calibrate_delay(void)
{
	calibrate_delay_on(&machine_clock, raw_smp_processor_id());
}
