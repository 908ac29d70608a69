#!/bin/sh
# First user program. With utest=NAME in the environment (from the kernel
# command line) it runs /tests/NAME alone; otherwise every program under
# /tests, one TAP line each. Then it powers the machine off.
mount -t proc proc /proc 2>/dev/null
mount -t sysfs sysfs /sys 2>/dev/null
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
