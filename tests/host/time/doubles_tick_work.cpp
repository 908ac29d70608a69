// The per-CPU tick work, counted instead of run.
#include "doubles_tick.h"

#include <orvek/jiffies.h>
#include <orvek/timer.h>

extern "C" {
volatile unsigned long jiffies;

void update_process_times(int)
{
	tickdouble::process_ticks++;
}
}
