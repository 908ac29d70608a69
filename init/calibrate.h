// The clock the delay-loop calibration measures against: the machine's
// own (TSC and tick), or a simulated one in tests.
#pragma once

struct calibrate_clock {
	// Reads the delay timer; negative when there is none.
	int (*read_timer)(unsigned long *timer_val);
	// The current tick count.
	unsigned long (*jiffies)(void);
	// Busy-waits for the given number of delay-loop iterations.
	void (*delay)(unsigned long loops);
	// A value known without measuring (a sibling's), or 0.
	unsigned long (*is_known)(void);
};

unsigned long calibrate_delay_direct(const struct calibrate_clock *clk);
unsigned long calibrate_delay_converge(const struct calibrate_clock *clk);
void calibrate_delay_on(const struct calibrate_clock *clk, unsigned int cpu);
void calibration_delay_done(void);
