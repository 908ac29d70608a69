// The host C library's snprintf on the closest equivalent of the kernel
// log line: the address, MAC and CPU list spelled out by hand.
#pragma once

#include <cstddef>
#include <cstdint>

int host_log_line(char *buf, size_t size, const uint8_t *ip, const uint8_t *mac, const char *cpus,
		  unsigned int speed);
