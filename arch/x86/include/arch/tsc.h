// The time-stamp counter: its frequency, the scheduler clock built on it
// and the per-CPU cycles-to-nanoseconds conversion.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

// PIT input clock.
#define PIT_TICK_RATE 1193182UL

// One copy of a CPU's conversion: ns = ((cycles * mul) >> shift) + offset.
struct cyc2ns_data {
	u32 cyc2ns_mul;
	u32 cyc2ns_shift;
	u64 cyc2ns_offset;
};

__BEGIN_DECLS
// TSC synchronisation of a starting CPU: the controller and the new CPU.
void check_tsc_sync_source(int cpu);
void check_tsc_sync_target(void);
// Frequencies in kHz, 0 while unknown; written once during boot.
extern unsigned int tsc_khz;
extern unsigned int cpu_khz;

void tsc_early_init(void);
unsigned long calibrate_delay_is_known(void);
bool determine_cpu_tsc_frequencies(bool early);
unsigned long native_calibrate_cpu_early(void);
unsigned long native_calibrate_tsc(void);
unsigned long quick_pit_calibrate(void);
u64 native_sched_clock(void);
u64 native_sched_clock_from_tsc(u64 tsc);
void __set_cyc2ns_scale(unsigned long khz, int cpu, u64 tsc_now);
void set_cyc2ns_scale(unsigned long khz, int cpu, u64 tsc_now);
void tsc_init(void);
// Device initcall: registers "tsc" at once when the frequency is known,
// else starts the one-second refinement that registers it.
int init_tsc_clocksource(void);
unsigned long native_calibrate_cpu(void);
unsigned long pit_hpet_ptimer_calibrate_cpu(void);
// A TSC value read tightly around one HPET (hpet != 0) or PM-timer read
// into *ref; all ones when every attempt was disturbed.
u64 tsc_read_refs(u64 *ref, int hpet);
// TSC kHz from a TSC delta and two reference readings.
unsigned long calc_hpet_ref(u64 deltatsc, u64 hpet1, u64 hpet2);
unsigned long calc_pmtimer_ref(u64 deltatsc, u64 pm1, u64 pm2);
void mark_tsc_unstable(const char *reason);
int check_tsc_unstable(void);
int unsynchronized_tsc(void);
void recalibrate_cpu_khz(void);
__END_DECLS

#ifdef ORVEK_HOST_TEST
// Host tests supply the counter, so that calibration runs are exact.
__BEGIN_DECLS
u64 rdtsc(void);
__END_DECLS
#else
static inline u64 rdtsc(void)
{
	u32 lo, hi;
	asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
	return lo | (u64)hi << 32;
}
#endif
