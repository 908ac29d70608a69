// The reboot service without taking the machine down: sys-off handler
// priorities and the order the restart chain calls them in, and the
// reboot system call's checks and its Ctrl-Alt-Del switch.
#include <arch/ptrace.h>
#include <arch/syscall.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/ktest.h>
#include <orvek/reboot.h>
#include <orvek/string.h>

static char order[8];
static int order_n;
static int seen_mode = -1;
static const char *seen_cmd;

static int record(struct sys_off_data *d)
{
	order[order_n++] = (char)(long)d->cb_data;
	seen_mode = d->mode;
	seen_cmd = d->cmd;
	return NOTIFY_DONE;
}

KTEST(reboot, sys_off_priorities)
{
	struct sys_off_handler *h[6];

	h[0] = register_sys_off_handler(SYS_OFF_MODE_RESTART, 128, record, (void *)'b');
	KT_EXPECT(!IS_ERR(h[0]));
	h[1] = register_sys_off_handler(SYS_OFF_MODE_RESTART, 128, record, (void *)'x');
	KT_EXPECT_EQ(PTR_ERR(h[1]), -EBUSY);
	h[2] = register_sys_off_handler(SYS_OFF_MODE_RESTART, SYS_OFF_PRIO_DEFAULT, record, (void *)'c');
	h[3] = register_sys_off_handler(SYS_OFF_MODE_RESTART, SYS_OFF_PRIO_DEFAULT, record, (void *)'d');
	KT_EXPECT(!IS_ERR(h[2]) && !IS_ERR(h[3]));
	h[4] = register_sys_off_handler(SYS_OFF_MODE_RESTART, 200, record, (void *)'a');
	KT_EXPECT(!IS_ERR(h[4]));
	h[5] = register_sys_off_handler((enum sys_off_mode)7, 0, record, nullptr);
	KT_EXPECT_EQ(PTR_ERR(h[5]), -EINVAL);

	// Higher priorities run first; equal ones in registration order.
	order_n = 0;
	char cmd[] = "again";
	do_kernel_restart(cmd);
	order[order_n] = 0;
	KT_EXPECT_STREQ(order, "abcd");
	KT_EXPECT_EQ(seen_mode, (int)reboot_mode);
	KT_EXPECT(seen_cmd == cmd);

	for (int i = 0; i < 5; i++)
		unregister_sys_off_handler(h[i]);
	unregister_sys_off_handler(h[5]);
	order_n = 0;
	do_kernel_restart(nullptr);
	KT_EXPECT_EQ(order_n, 0);
}

static void fake_platform_off(void)
{
}

KTEST(reboot, platform_power_off_is_single)
{
	KT_EXPECT_EQ(register_platform_power_off(fake_platform_off), 0);
	KT_EXPECT_EQ(register_platform_power_off(fake_platform_off), -EBUSY);
	KT_EXPECT(kernel_can_power_off());
	unregister_platform_power_off(fake_platform_off);
	KT_EXPECT_EQ(register_platform_power_off(fake_platform_off), 0);
	unregister_platform_power_off(fake_platform_off);
}

static long reboot_call(long m1, long m2, unsigned long cmd)
{
	struct pt_regs regs;
	memset(&regs, 0, sizeof(regs));
	regs.di = (unsigned long)m1;
	regs.si = (unsigned long)m2;
	regs.dx = cmd;
	return __x64_sys_reboot(&regs);
}

KTEST(reboot, system_call_checks)
{
	const struct {
		long m1, m2;
		unsigned long cmd;
		long ret;
	} cases[] = {
		{0x12345678, LINUX_REBOOT_MAGIC2, LINUX_REBOOT_CMD_CAD_OFF, -EINVAL},
		{(int)LINUX_REBOOT_MAGIC1, 1, LINUX_REBOOT_CMD_CAD_OFF, -EINVAL},
		{(int)LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2, 0x12345678, -EINVAL},
		{(int)LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2A, LINUX_REBOOT_CMD_CAD_ON, 0},
		{(int)LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2C, LINUX_REBOOT_CMD_CAD_OFF, 0},
		{(int)LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2B, LINUX_REBOOT_CMD_KEXEC, -EINVAL},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(reboot_call(c.m1, c.m2, c.cmd), c.ret);
	KT_EXPECT_EQ(reboot_call((int)LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2, LINUX_REBOOT_CMD_CAD_ON), 0);
	KT_EXPECT_EQ(C_A_D, 1);
	KT_EXPECT_EQ(reboot_call((int)LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2, LINUX_REBOOT_CMD_CAD_OFF), 0);
	KT_EXPECT_EQ(C_A_D, 0);
}
