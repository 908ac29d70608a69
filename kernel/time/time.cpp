// Calendar conversions.

#include <orvek/time64.h>

// Gauss' method: shift the year to start in March so that the leap day
// is the year's last, then count days with the 367/12 month approximation.
extern "C" time64_t mktime64(unsigned int year0, unsigned int mon0, unsigned int day, unsigned int hour,
			     unsigned int min, unsigned int sec)
{
	unsigned int mon = mon0, year = year0;

	if ((int)(mon -= 2) <= 0) {
		mon += 12;
		year -= 1;
	}
	time64_t days = (time64_t)(year / 4 - year / 100 + year / 400 + 367 * mon / 12 + day) + (time64_t)year * 365 -
			719499;
	return ((days * 24 + hour) * 60 + min) * 60 + sec;
}
