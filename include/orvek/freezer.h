// The freezer: tasks stop at safe points while the system suspends.
#pragma once

#include <orvek/compiler.h>

struct task_struct;

__BEGIN_DECLS
// Whether p should enter the refrigerator now.
bool freezing(struct task_struct *p);
// Enters the refrigerator when a freeze is pending; whether it froze.
bool try_to_freeze(void);
// Lets the current kernel thread be frozen.
void set_freezable(void);
__END_DECLS
