// x86 checksum helpers beyond the generic partial-sum interface.
#pragma once

#include <orvek/checksum.h>

struct in6_addr;

__BEGIN_DECLS
// Copies len bytes while summing them from 0xffffffff: 0 means a fault.
__wsum csum_partial_copy_generic(const void *src, void *dst, int len);
__sum16 ip_compute_csum(const void *buff, int len);
// The IPv6 pseudo-header checksum (addresses are 16 bytes each).
__sum16 csum_ipv6_magic(const void *saddr, const void *daddr, u32 len, u8 proto, __wsum sum);
__END_DECLS
