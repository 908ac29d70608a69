#include <cstdio>

#include "host_line.h"

int host_log_line(char *buf, size_t size, const uint8_t *ip, const uint8_t *mac, const char *cpus,
		  unsigned int speed)
{
	return snprintf(buf, size,
			"eth0: link up, addr %u.%u.%u.%u hw %02x:%02x:%02x:%02x:%02x:%02x cpus %s speed %u Mb/s\n",
			ip[0], ip[1], ip[2], ip[3], mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], cpus,
			speed);
}
