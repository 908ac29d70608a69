// Taking the machine down: the reboot system call, the final restart,
// halt and power-off sequences, the sys-off handler registry over the
// notifier chains, "reboot=" and moving to the reboot CPU.
//
// Locking: the commands of the reboot call are serialised by
// system_transition_mutex; the chains follow their own locking (the
// atomic ones may run with interrupts off on the last CPU). The static
// platform handler is guarded by the power-off chain's registration.
#include <orvek/capability.h>
#include <orvek/cpu.h>
#include <orvek/cpumask.h>
#include <orvek/ctype.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/init.h>
#include <orvek/kernel.h>
#include <orvek/kmsg_dump.h>
#include <orvek/kstrtox.h>
#include <orvek/kthread.h>
#include <orvek/mutex.h>
#include <orvek/notifier.h>
#include <orvek/pid_namespace.h>
#include <orvek/printk.h>
#include <orvek/reboot.h>
#include <orvek/bug.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/slab.h>
#include <orvek/smp.h>
#include <orvek/string.h>
#include <orvek/uaccess.h>
#include <orvek/workqueue.h>

#include <arch/processor.h>
#include <arch/ptrace.h>

enum reboot_mode reboot_mode = REBOOT_COLD;
enum reboot_mode panic_reboot_mode = REBOOT_UNDEFINED;
enum reboot_type reboot_type = BOOT_ACPI;
int reboot_force;
int reboot_cpu;
int reboot_default = 1;
int C_A_D;
void (*pm_power_off)(void);

static DEFINE_MUTEX(system_transition_mutex);

static BLOCKING_NOTIFIER_HEAD(reboot_notifier_list);
static BLOCKING_NOTIFIER_HEAD(power_off_prep_handler_list);
static BLOCKING_NOTIFIER_HEAD(restart_prep_handler_list);
static ATOMIC_NOTIFIER_HEAD(power_off_handler_list);
static ATOMIC_NOTIFIER_HEAD(restart_handler_list);

// ---- "reboot=" ----

static int __init reboot_setup(char *str)
{
	struct reboot_settings s = {
		.mode = reboot_mode,
		.panic_mode = panic_reboot_mode,
		.type = reboot_type,
		.force = reboot_force,
		.cpu = reboot_cpu,
		.dflt = reboot_default,
		.cpu_ignored = false,
		.ignored_cpu = 0,
	};
	int possible = (int)num_possible_cpus();

	reboot_parse_option(str, &s, possible);
	if (s.cpu_ignored)
		pr_err("reboot: Ignoring the CPU number in reboot= option. CPU %d exceeds possible cpu number %d\n",
		       s.ignored_cpu, possible);
	reboot_mode = s.mode;
	panic_reboot_mode = s.panic_mode;
	reboot_type = s.type;
	reboot_force = s.force;
	reboot_cpu = s.cpu;
	reboot_default = s.dflt;
	return 1;
}
__setup("reboot=", reboot_setup);

// ---- sys-off handlers ----

// The platform's own power-off, the single handler at platform priority.
static struct sys_off_handler platform_sys_off_handler;
static struct sys_off_handler *platform_power_off_handler;

static struct sys_off_handler *alloc_sys_off_handler(int priority)
{
	if (priority == SYS_OFF_PRIO_PLATFORM) {
		if (platform_sys_off_handler.cb_data)
			return (struct sys_off_handler *)ERR_PTR(-EBUSY);
		return &platform_sys_off_handler;
	}
	gfp_t flags = system_state > SYSTEM_RUNNING && system_state <= SYSTEM_RESTART ? GFP_ATOMIC : GFP_KERNEL;
	struct sys_off_handler *h = (struct sys_off_handler *)kzalloc(sizeof(*h), flags);
	if (!h)
		return (struct sys_off_handler *)ERR_PTR(-ENOMEM);
	return h;
}

static void free_sys_off_handler(struct sys_off_handler *h)
{
	if (h == &platform_sys_off_handler)
		memset(h, 0, sizeof(*h));
	else
		kfree(h);
}

static int sys_off_notify(struct notifier_block *nb, unsigned long mode, void *cmd)
{
	struct sys_off_handler *h = container_of(nb, struct sys_off_handler, nb);
	struct sys_off_data data = {.mode = (int)mode, .cb_data = h->cb_data, .cmd = (const char *)cmd};
	return h->sys_off_cb(&data);
}

struct sys_off_handler *register_sys_off_handler(enum sys_off_mode mode, int priority,
						 int (*callback)(struct sys_off_data *data), void *cb_data)
{
	struct sys_off_handler *h = alloc_sys_off_handler(priority);
	int err;

	if (IS_ERR(h))
		return h;
	switch (mode) {
	case SYS_OFF_MODE_POWER_OFF_PREPARE:
		h->list = &power_off_prep_handler_list;
		h->blocking = true;
		break;
	case SYS_OFF_MODE_POWER_OFF:
		h->list = &power_off_handler_list;
		break;
	case SYS_OFF_MODE_RESTART_PREPARE:
		h->list = &restart_prep_handler_list;
		h->blocking = true;
		break;
	case SYS_OFF_MODE_RESTART:
		h->list = &restart_handler_list;
		break;
	default:
		free_sys_off_handler(h);
		return (struct sys_off_handler *)ERR_PTR(-EINVAL);
	}
	h->nb.notifier_call = sys_off_notify;
	h->nb.priority = priority;
	h->sys_off_cb = callback;
	h->cb_data = cb_data;
	h->mode = mode;

	if (h->blocking) {
		struct blocking_notifier_head *head = (struct blocking_notifier_head *)h->list;
		err = priority == SYS_OFF_PRIO_DEFAULT ? blocking_notifier_chain_register(head, &h->nb)
						       : blocking_notifier_chain_register_unique_prio(head, &h->nb);
	} else {
		struct atomic_notifier_head *head = (struct atomic_notifier_head *)h->list;
		err = priority == SYS_OFF_PRIO_DEFAULT ? atomic_notifier_chain_register(head, &h->nb)
						       : atomic_notifier_chain_register_unique_prio(head, &h->nb);
	}
	if (err) {
		free_sys_off_handler(h);
		return (struct sys_off_handler *)ERR_PTR(err);
	}
	return h;
}

void unregister_sys_off_handler(struct sys_off_handler *handler)
{
	int err;

	if (IS_ERR_OR_NULL(handler))
		return;
	if (handler->blocking)
		err = blocking_notifier_chain_unregister((struct blocking_notifier_head *)handler->list, &handler->nb);
	else
		err = atomic_notifier_chain_unregister((struct atomic_notifier_head *)handler->list, &handler->nb);
	WARN_ON(err);
	free_sys_off_handler(handler);
}

static int platform_power_off_notify(struct sys_off_data *data)
{
	void (*platform_power_power_off_cb)(void) = (void (*)(void))data->cb_data;
	platform_power_power_off_cb();
	return NOTIFY_DONE;
}

int register_platform_power_off(void (*power_off)(void))
{
	struct sys_off_handler *h = register_sys_off_handler(SYS_OFF_MODE_POWER_OFF, SYS_OFF_PRIO_PLATFORM,
							     platform_power_off_notify, (void *)power_off);
	if (IS_ERR(h))
		return (int)PTR_ERR(h);
	platform_power_off_handler = h;
	return 0;
}

void unregister_platform_power_off(void (*power_off)(void))
{
	if (platform_power_off_handler && platform_power_off_handler->cb_data == (void *)power_off) {
		unregister_sys_off_handler(platform_power_off_handler);
		platform_power_off_handler = nullptr;
	}
}

int register_reboot_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&reboot_notifier_list, nb);
}

int unregister_reboot_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&reboot_notifier_list, nb);
}

int register_restart_handler(struct notifier_block *nb)
{
	return atomic_notifier_chain_register(&restart_handler_list, nb);
}

int unregister_restart_handler(struct notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&restart_handler_list, nb);
}

static int legacy_pm_power_off(struct sys_off_data *)
{
	if (pm_power_off)
		pm_power_off();
	return NOTIFY_DONE;
}

bool kernel_can_power_off(void)
{
	return !atomic_notifier_call_chain_is_empty(&power_off_handler_list) || pm_power_off;
}

void do_kernel_restart(char *cmd)
{
	atomic_notifier_call_chain(&restart_handler_list, (unsigned long)reboot_mode, cmd);
}

void do_kernel_power_off(void)
{
	struct sys_off_handler *sys_off = nullptr;

	if (pm_power_off)
		sys_off = register_sys_off_handler(SYS_OFF_MODE_POWER_OFF, SYS_OFF_PRIO_DEFAULT, legacy_pm_power_off,
						   nullptr);
	atomic_notifier_call_chain(&power_off_handler_list, 0, nullptr);
	unregister_sys_off_handler(sys_off);
}

// ---- the final sequences ----

void migrate_to_reboot_cpu(void)
{
	int cpu = reboot_cpu;

	cpu_hotplug_disable();
	if (!cpu_online((unsigned int)cpu))
		cpu = (int)cpumask_first(cpu_online_mask);
	current->flags |= PFL_NO_SETAFFINITY;
	set_cpus_allowed_ptr(current, cpumask_of((unsigned int)cpu));
}

static void kernel_shutdown_prepare(enum system_states state, unsigned long action)
{
	blocking_notifier_call_chain(&reboot_notifier_list, action, nullptr);
	system_state = state;
	usermodehelper_disable();
	device_shutdown();
}

void kernel_restart_prepare(char *cmd)
{
	blocking_notifier_call_chain(&reboot_notifier_list, SYS_RESTART, cmd);
	system_state = SYSTEM_RESTART;
	usermodehelper_disable();
	device_shutdown();
}

void kernel_restart(char *cmd)
{
	kernel_restart_prepare(cmd);
	blocking_notifier_call_chain(&restart_prep_handler_list, 0, nullptr);
	migrate_to_reboot_cpu();
	syscore_shutdown();
	if (!cmd)
		pr_emerg("reboot: Restarting system\n");
	else
		pr_emerg("reboot: Restarting system with command '%s'\n", cmd);
	kmsg_dump(KMSG_DUMP_SHUTDOWN);
	machine_restart(cmd);
}

void kernel_halt(void)
{
	kernel_shutdown_prepare(SYSTEM_HALT, SYS_HALT);
	migrate_to_reboot_cpu();
	syscore_shutdown();
	pr_emerg("reboot: System halted\n");
	kmsg_dump(KMSG_DUMP_SHUTDOWN);
	machine_halt();
}

__noreturn void kernel_power_off(void)
{
	kernel_shutdown_prepare(SYSTEM_POWER_OFF, SYS_POWER_OFF);
	blocking_notifier_call_chain(&power_off_prep_handler_list, 0, nullptr);
	migrate_to_reboot_cpu();
	syscore_shutdown();
	pr_emerg("reboot: Power down\n");
	kmsg_dump(KMSG_DUMP_SHUTDOWN);
	machine_power_off();
	// The power-off request takes effect a little after the write that
	// makes it; nothing may run on meanwhile, and this never returns.
	for (;;) {
		local_irq_disable();
		native_halt();
	}
}

void emergency_restart(void)
{
	kmsg_dump(KMSG_DUMP_EMERG);
	system_state = SYSTEM_RESTART;
	machine_emergency_restart();
}

static void deferred_cad(struct work_struct *)
{
	kernel_restart(nullptr);
}
static DECLARE_WORK(cad_work, deferred_cad);

// Ctrl-Alt-Del: restart at once when enabled. Otherwise the key belongs to
// the first user process, which the signal service notifies once it can.
void ctrl_alt_del(void)
{
	if (C_A_D)
		schedule_work(&cad_work);
}

// ---- the reboot system call ----

static bool reboot_magic_ok(int magic1, int magic2)
{
	if ((unsigned int)magic1 != LINUX_REBOOT_MAGIC1)
		return false;
	return magic2 == LINUX_REBOOT_MAGIC2 || magic2 == LINUX_REBOOT_MAGIC2A || magic2 == LINUX_REBOOT_MAGIC2B ||
	       magic2 == LINUX_REBOOT_MAGIC2C;
}

static long do_reboot(int magic1, int magic2, unsigned int cmd, void __user *arg)
{
	struct pid_namespace *pid_ns = task_active_pid_ns(current);
	char buffer[256];
	long ret = 0;

	if (!ns_capable(pid_ns->user_ns, CAP_SYS_BOOT))
		return -EPERM;
	if (!reboot_magic_ok(magic1, magic2))
		return -EINVAL;

	ret = reboot_pid_ns(pid_ns, (int)cmd);
	if (ret)
		return ret;

	if (cmd == LINUX_REBOOT_CMD_POWER_OFF && !kernel_can_power_off())
		cmd = LINUX_REBOOT_CMD_HALT;

	mutex_lock(&system_transition_mutex);
	switch (cmd) {
	case LINUX_REBOOT_CMD_RESTART:
		kernel_restart(nullptr);
		break;
	case LINUX_REBOOT_CMD_CAD_ON:
		C_A_D = 1;
		break;
	case LINUX_REBOOT_CMD_CAD_OFF:
		C_A_D = 0;
		break;
	case LINUX_REBOOT_CMD_HALT:
		kernel_halt();
		do_exit(0);
	case LINUX_REBOOT_CMD_POWER_OFF:
		kernel_power_off();
		do_exit(0);
	case LINUX_REBOOT_CMD_RESTART2: {
		long n = strncpy_from_user(buffer, (const char __user *)arg, sizeof(buffer) - 1);
		if (n < 0) {
			ret = -EFAULT;
			break;
		}
		buffer[sizeof(buffer) - 1] = '\0';
		kernel_restart(buffer);
		break;
	}
	case LINUX_REBOOT_CMD_KEXEC:
	case LINUX_REBOOT_CMD_SW_SUSPEND:
		// kexec and hibernation are not part of this system.
		ret = -EINVAL;
		break;
	default:
		ret = -EINVAL;
		break;
	}
	mutex_unlock(&system_transition_mutex);
	return ret;
}

extern "C" long __x64_sys_reboot(const struct pt_regs *regs)
{
	return do_reboot((int)regs->di, (int)regs->si, (unsigned int)regs->dx, (void __user *)regs->r10);
}

extern "C" long __ia32_sys_reboot(const struct pt_regs *regs)
{
	return do_reboot((int)regs->bx, (int)regs->cx, (unsigned int)regs->dx,
			 (void __user *)(regs->si & 0xffffffffUL));
}
