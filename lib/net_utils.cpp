#include <orvek/etherdevice.h>
#include <orvek/hexdump.h>

bool mac_pton(const char *s, u8 *mac)
{
	u8 tmp[ETH_ALEN];

	/* Checking each position in order stops at a short string's NUL. */
	for (int i = 0; i < ETH_ALEN; i++) {
		int hi = hex_to_bin((unsigned char)s[3 * i]);
		if (hi < 0)
			return false;
		int lo = hex_to_bin((unsigned char)s[3 * i + 1]);
		if (lo < 0)
			return false;
		if (i != ETH_ALEN - 1 && s[3 * i + 2] != ':')
			return false;
		tmp[i] = (u8)(hi << 4 | lo);
	}
	for (int i = 0; i < ETH_ALEN; i++)
		mac[i] = tmp[i];
	return true;
}
