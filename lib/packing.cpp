#include <orvek/packing.h>
#include <orvek/errno.h>

/* Reverse the byte order within the 4-byte group holding address a. */
static size_t get_le_offset(size_t a)
{
	return 4 * (a / 4) + 3 - a % 4;
}

/* Take the 4-byte groups in reverse order, keeping the position inside. */
static size_t get_reverse_lsw32_offset(size_t a, size_t pbuflen)
{
	size_t group = a / 4;

	return 4 * (pbuflen / 4 - group - 1) + a % 4;
}

/*
 * With the MSB on the right, the used bits high..low of a byte hold the
 * value's part mirrored in place: byte bit i carries part bit high - i.
 */
static unsigned int value_bit_for(int box, int bit, int high, int low, int endbit, bool msb_right)
{
	int part_bit = msb_right ? high - bit : bit - low;

	return (unsigned int)(8 * box + low - endbit + part_bit);
}

int packing(void *pbuf, u64 *uval, int startbit, int endbit, size_t pbuflen,
	    enum packing_op op, u8 quirks)
{
	u8 *buf = static_cast<u8 *>(pbuf);
	bool msb_right = quirks & QUIRK_MSB_ON_THE_RIGHT;
	int width;

	if (startbit < endbit)
		return -EINVAL;
	width = startbit - endbit + 1;
	if (width > 64)
		return -ERANGE;
	if (op == PACK && width < 64 && (*uval >> width))
		return -ERANGE;
	if (op == UNPACK)
		*uval = 0;

	for (int box = startbit / 8; box >= endbit / 8; box--) {
		int high = box == startbit / 8 ? startbit % 8 : 7;
		int low = box == endbit / 8 ? endbit % 8 : 0;
		size_t addr = pbuflen - (size_t)box - 1;

		if (quirks & QUIRK_LITTLE_ENDIAN)
			addr = get_le_offset(addr);
		if (quirks & QUIRK_LSW32_IS_FIRST)
			addr = get_reverse_lsw32_offset(addr, pbuflen);

		for (int bit = low; bit <= high; bit++) {
			unsigned int vbit = value_bit_for(box, bit, high, low, endbit, msb_right);
			u8 bmask = (u8)(1U << bit);

			if (op == UNPACK) {
				if (buf[addr] & bmask)
					*uval |= 1ULL << vbit;
			} else {
				if ((*uval >> vbit) & 1)
					buf[addr] |= bmask;
				else
					buf[addr] &= (u8)~bmask;
			}
		}
	}
	return 0;
}
