#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void proc_root_init(void);
__END_DECLS

struct tty_driver;
__BEGIN_DECLS
// /proc/tty/driver/NAME of a TTY driver that has a proc show hook.
void proc_tty_register_driver(struct tty_driver *driver);
void proc_tty_unregister_driver(struct tty_driver *driver);
__END_DECLS
