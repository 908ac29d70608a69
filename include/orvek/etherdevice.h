#ifndef _ORVEK_ETHERDEVICE_H
#define _ORVEK_ETHERDEVICE_H

#include <orvek/types.h>
#include <orvek/compiler.h>

__BEGIN_DECLS

#define ETH_ALEN 6

bool mac_pton(const char *s, u8 *mac);

__END_DECLS

#endif
