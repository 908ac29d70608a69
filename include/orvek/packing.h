#ifndef _ORVEK_PACKING_H
#define _ORVEK_PACKING_H

#include <orvek/types.h>
#include <orvek/compiler.h>

__BEGIN_DECLS

/* Bit order within each byte is reversed (MSB sits on the right). */
#define QUIRK_MSB_ON_THE_RIGHT	(1U << 0)
/* The bytes of each 32-bit word are stored little-endian. */
#define QUIRK_LITTLE_ENDIAN	(1U << 1)
/* The least significant 32-bit word comes first. */
#define QUIRK_LSW32_IS_FIRST	(1U << 2)

enum packing_op {
	PACK = 0,
	UNPACK = 1,
};

/*
 * The caller guarantees startbit < 8 * pbuflen and, with QUIRK_LITTLE_ENDIAN
 * or QUIRK_LSW32_IS_FIRST, that pbuflen is a multiple of 4.
 */
int packing(void *pbuf, u64 *uval, int startbit, int endbit, size_t pbuflen,
	    enum packing_op op, u8 quirks);

__END_DECLS

#endif
