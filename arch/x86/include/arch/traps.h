#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>


__BEGIN_DECLS
void trap_init(void);
void init_espfix_bsp(void);
void arch_post_acpi_subsys_init(void);
void idt_setup_early_traps(void);
void idt_setup_early_pf(void);
__END_DECLS
