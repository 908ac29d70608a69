#!/bin/sh
# First user program: runs every test program under /tests and reports a
# TAP line for each, then powers the machine off.
mount -t proc proc /proc 2>/dev/null
mount -t sysfs sysfs /sys 2>/dev/null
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
