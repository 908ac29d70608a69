// The legacy PIC operation table: the cascaded 8259A pair, or the null
// variant on machines without one.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>
#include <orvek/spinlock.h>

#define PIC_MASTER_CMD 0x20
#define PIC_MASTER_IMR 0x21
#define PIC_SLAVE_CMD 0xa0
#define PIC_SLAVE_IMR 0xa1
#define PIC_ELCR1 0x4d0
#define PIC_ELCR2 0x4d1
#define PIC_CASCADE_IR 2

#define NR_IRQS_LEGACY 16

struct irq_chip;

struct legacy_pic {
	int nr_legacy_irqs;
	struct irq_chip *chip;
	void (*mask)(unsigned int irq);
	void (*unmask)(unsigned int irq);
	void (*mask_all)(void);
	void (*restore_mask)(void);
	void (*init)(int auto_eoi);
	int (*probe)(void);
	int (*irq_pending)(unsigned int irq);
	void (*make_irq)(unsigned int irq);
};

__BEGIN_DECLS
extern struct legacy_pic *legacy_pic;
extern struct legacy_pic default_legacy_pic;
extern struct legacy_pic null_legacy_pic;
extern struct irq_chip i8259A_chip;
// Keeps every 8259 port sequence together; taken with interrupts saved.
extern raw_spinlock_t i8259A_lock;
// Image of both mask registers: low byte master, high byte slave.
extern unsigned int cached_irq_mask;

void legacy_pic_pcat_compat(void);
__END_DECLS

static inline int nr_legacy_irqs(void)
{
	return legacy_pic->nr_legacy_irqs;
}
