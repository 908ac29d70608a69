// The C library's <time.h> and <signal.h> (pulled in by GoogleTest) name
// the same structures as the kernel's time headers; the tests see the
// kernel's under other names. Layouts and linkage are unchanged.
#pragma once

#define timezone k_timezone
#define tm k_tm
#define sigval k_sigval
#define sigval_t k_sigval_t
#define sigevent k_sigevent
