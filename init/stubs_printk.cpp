// Entry points the panic path calls whose services are not built yet.
#include <orvek/kexec.h>
#include <orvek/kgdb.h>
#include <orvek/smp.h>

extern "C" {
// Debugger core: takes over the machine on a panic when attached.
void kgdb_panic(const char *msg)
{
	(void)msg;
}
// Kexec: starts the loaded crash kernel; none can be loaded yet.
void __crash_kexec(struct pt_regs *regs)
{
	(void)regs;
}
// IPIs (apic): stop the other processors; none runs before SMP bring-up.
void smp_send_stop(void)
{
}
// IPIs (apic): stop the other processors saving their state for a crash dump.
void crash_smp_send_stop(void)
{
}
} // extern "C"
