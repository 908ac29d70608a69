// The XSAVE component queries and permission requests of arch_prctl: the
// supported, permitted and guest-permitted sets, and a table of requests
// with the error each gets. Only the tile data (component 18) can be
// requested, and only where the processor has it.
#include <errno.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tap.h"

#define GET_SUPP 0x1021
#define GET_PERM 0x1022
#define REQ_PERM 0x1023
#define GET_GUEST_PERM 0x1024
#define REQ_GUEST_PERM 0x1025
#define TILE_DATA (1ULL << 18)
#define USER_SUPPORTED 0x602ffULL

static long prctl_err(int option, unsigned long arg)
{
	return syscall(SYS_arch_prctl, option, arg) ? -errno : 0;
}

int main(void)
{
	uint64_t supp = 0, perm = 0, guest = 0;

	tap_plan(7);
	long r = prctl_err(GET_SUPP, (unsigned long)&supp);
	tap_ok(r == 0 && (supp & 3) == 3, "supported set %#llx holds x87 and SSE", (unsigned long long)supp);
	r = prctl_err(GET_PERM, (unsigned long)&perm);
	tap_ok(r == 0 && (perm & 3) == 3 && !(perm & ~supp) && !(perm & ~USER_SUPPORTED) && !(perm & TILE_DATA),
	       "permitted set %#llx: within the supported user set, no tile data before a request",
	       (unsigned long long)perm);
	r = prctl_err(GET_GUEST_PERM, (unsigned long)&guest);
	tap_ok(r == 0 && guest == perm, "guest set %#llx", (unsigned long long)guest);

	long tile = (supp & TILE_DATA) ? 0 : -EOPNOTSUPP;
	static const struct {
		int option;
		unsigned long arg;
		long tile_dependent; // the result is `tile` instead of want
		long want;
	} cases[] = {
		{GET_SUPP, 0, 0, -EFAULT},
		{GET_PERM, 0, 0, -EFAULT},
		{GET_GUEST_PERM, 0xffff800000000000UL, 0, -EFAULT},
		{REQ_PERM, 17, 0, -EOPNOTSUPP}, // tile configuration alone
		{REQ_PERM, 0, 0, -EOPNOTSUPP},
		{REQ_PERM, 18, 1, 0},
		{REQ_PERM, 19, 0, -EINVAL},
		{REQ_PERM, ~0UL, 0, -EINVAL},
		{REQ_GUEST_PERM, 1, 0, -EOPNOTSUPP},
		{REQ_GUEST_PERM, 18, 1, 0},
		{REQ_GUEST_PERM, 64, 0, -EINVAL},
		{0x1026, 0, 0, -EINVAL},
	};
	int bad = 0;
	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		long want = cases[i].tile_dependent ? tile : cases[i].want;
		long got = prctl_err(cases[i].option, cases[i].arg);
		if (got != want) {
			tap_diag("option %#x arg %#lx: %ld, want %ld", cases[i].option, cases[i].arg, got, want);
			bad++;
		}
	}
	tap_ok(!bad, "requests and bad addresses get their errors");

	// A granted request shows in the permitted set; a refused one
	// changes nothing.
	uint64_t after = 0;
	r = prctl_err(GET_PERM, (unsigned long)&after);
	tap_ok(r == 0 && after == (tile ? perm : (perm | TILE_DATA)), "permitted set after the requests %#llx",
	       (unsigned long long)after);
	r = prctl_err(GET_GUEST_PERM, (unsigned long)&after);
	tap_ok(r == 0 && after == (tile ? guest : (guest | TILE_DATA)), "guest set after the requests %#llx",
	       (unsigned long long)after);
	// A second request of a granted component is not an error.
	tap_ok(prctl_err(REQ_PERM, 18) == tile, "repeated request");
	return tap_done();
}
