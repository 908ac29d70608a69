#!/bin/sh
# First user program. With utest=NAME in the environment (from the kernel
# command line) it runs /tests/NAME alone; otherwise every program under
# /tests, one TAP line each. Then it powers the machine off.
mount -t proc proc /proc 2>/dev/null
mount -t sysfs sysfs /sys 2>/dev/null
# serialsh=1: a shell on the serial line with it as controlling terminal,
# for the host's serial-shell-test to type into.
if [ -n "$serialsh" ]; then
	[ -e /dev/ttyS0 ] || busybox mknod /dev/ttyS0 c 4 64
	exec busybox setsid -c /bin/sh -i </dev/ttyS0 >/dev/ttyS0 2>&1
fi
if [ -n "$utest" ]; then
	echo "# utest: $utest"
	"/tests/$utest"
	echo "# utest-exit: $?"
	poweroff -f
fi
n=0
for t in /tests/*; do
	n=$((n + 1))
done
echo "TAP version 14"
echo "1..$n"
i=0
for t in /tests/*; do
	i=$((i + 1))
	if "$t"; then
		echo "ok $i - ${t##*/}"
	else
		echo "not ok $i - ${t##*/}"
	fi
done
poweroff -f
