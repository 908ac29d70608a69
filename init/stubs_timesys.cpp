// Entry points of services not built yet, as the time system calls call
// them. Each is empty until its service's own code replaces it.
#include <orvek/timekeeping.h>

extern "C" {
// vDSO time data: no user-visible time page exists yet to carry sys_tz.
void update_vsyscall_tz(void)
{
}
}
