// Entry points that /proc calls, empty until their services are built.
#include <arch/irq.h>
struct seq_file;

extern "C" {

// x86 interrupt statistics rows: the summary lines of /proc/interrupts.
int arch_show_interrupts(struct seq_file *p, int prec)
{
	(void)p, (void)prec;
	return 0;
}

} // extern "C"
