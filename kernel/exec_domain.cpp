// The personality word of a task: execution-domain bits a program may set
// for itself. The value is stored unchecked; 0xffffffff only queries.
#include <orvek/sched.h>
#include <arch/ptrace.h>

#define PERSONALITY_QUERY 0xffffffffU

static long do_personality(unsigned int personality)
{
	unsigned int old = current->personality;

	if (personality != PERSONALITY_QUERY)
		current->personality = personality;
	return (long)old;
}

extern "C" long __x64_sys_personality(const struct pt_regs *regs)
{
	return do_personality((unsigned int)regs->di);
}

extern "C" long __ia32_sys_personality(const struct pt_regs *regs)
{
	return do_personality((unsigned int)regs->bx);
}
