// Program loading: one execution in progress (orvek_binprm) and the
// registry of executable formats that offer to load it.
#pragma once

#include <orvek/compiler.h>
#include <orvek/list.h>
#include <orvek/types.h>
#include <uapi/orvek/resource.h>

struct cred;
struct file;
struct mm_struct;
struct module;
struct path;
struct vm_area_struct;
struct coredump_params;
struct task_struct;

#define BINPRM_BUF_SIZE 256
// Longest single argument or environment string, NUL included.
#define MAX_ARG_STRLEN (32 * 4096)
#define MAX_ARG_STRINGS 0x7FFFFFFF

// interp_flags
#define BINPRM_FLAGS_ENFORCE_NONDUMP 0x1
#define BINPRM_FLAGS_PATH_INACCESSIBLE 0x4
#define BINPRM_FLAGS_PRESERVE_ARGV0 0x8

// unsafe
#define LSM_UNSAFE_SHARE 1
#define LSM_UNSAFE_PTRACE 2
#define LSM_UNSAFE_NO_NEW_PRIVS 4

// One execve in progress. Lives inside one system call, from alloc_bprm
// to free_bprm; only the executing task touches it.
struct orvek_binprm {
	struct vm_area_struct *vma;	// temporary stack of the new mm
	unsigned long vma_pages;	// pages of it charged to the caller's mm
	struct mm_struct *mm;		// the new mm; NULL once installed
	unsigned long p;		// lowest used address of the argument area
	unsigned long argmin;		// lowest address p may reach
	unsigned int have_execfd : 1;
	unsigned int execfd_creds : 1;
	unsigned int secureexec : 1;
	unsigned int point_of_no_return : 1;
	unsigned int comm_from_dentry : 1;
	struct file *executable;
	struct file *interpreter;
	struct file *file;
	struct cred *cred;		// NULL once committed
	unsigned int unsafe;
	unsigned int per_clear;
	int argc, envc;
	const char *filename;
	const char *interp;		// owned when it differs from filename
	const char *fdpath;		// owned
	unsigned int interp_flags;
	int execfd;
	unsigned long loader, exec;
	struct rlimit rlim_stack;
	char buf[BINPRM_BUF_SIZE];
};

// One executable format. Statically allocated by its loader; on the list
// `formats` under binfmt_lock.
struct orvek_binfmt {
	struct list_head lh;
	struct module *module;
	int (*load_binary)(struct orvek_binprm *bprm);
	int (*load_shlib)(struct file *file);
	int (*core_dump)(struct coredump_params *cprm);
	unsigned long min_coredump;
};

#define EXSTACK_DEFAULT 0
#define EXSTACK_DISABLE_X 1
#define EXSTACK_ENABLE_X 2

__BEGIN_DECLS
void __register_binfmt(struct orvek_binfmt *fmt, int insert);
void unregister_binfmt(struct orvek_binfmt *fmt);
static inline void register_binfmt(struct orvek_binfmt *fmt)
{
	__register_binfmt(fmt, 0);
}
static inline void insert_binfmt(struct orvek_binfmt *fmt)
{
	__register_binfmt(fmt, 1);
}

int kernel_execve(const char *filename, const char *const *argv, const char *const *envp);
struct file *open_exec(const char *name);
int copy_string_kernel(const char *arg, struct orvek_binprm *bprm);
int remove_arg_zero(struct orvek_binprm *bprm);
int bprm_change_interp(const char *interp, struct orvek_binprm *bprm);
bool path_noexec(const struct path *path);

int begin_new_exec(struct orvek_binprm *bprm);
void would_dump(struct orvek_binprm *bprm, struct file *file);
void setup_new_exec(struct orvek_binprm *bprm);
int setup_arg_pages(struct orvek_binprm *bprm, unsigned long stack_top, int executable_stack);
void finalize_exec(struct orvek_binprm *bprm);
void set_binfmt(struct orvek_binfmt *fmt);
void __set_task_comm(struct task_struct *tsk, const char *from, bool exec);
char *__get_task_comm(char *buf, size_t buf_size, struct task_struct *tsk);

// Format start-up (core initcalls).
int init_script_binfmt(void);
int init_elf_binfmt(void);
int init_compat_elf_binfmt(void);

// Security-module hooks of an exec.
int security_bprm_creds_for_exec(struct orvek_binprm *bprm);
int security_bprm_creds_from_file(struct orvek_binprm *bprm, struct file *file);
int security_bprm_check(struct orvek_binprm *bprm);
void security_bprm_committing_creds(struct orvek_binprm *bprm);
void security_bprm_committed_creds(struct orvek_binprm *bprm);

// x86 address-space layout for a new program.
unsigned long arch_align_stack(unsigned long sp);
unsigned long randomize_stack_top(unsigned long stack_top);
unsigned long arch_randomize_brk(struct mm_struct *mm);
unsigned long arch_mmap_rnd(void);
int arch_setup_additional_pages(struct orvek_binprm *bprm, int uses_interp);
int compat_arch_setup_additional_pages(struct orvek_binprm *bprm, int uses_interp, bool x32);
__END_DECLS
