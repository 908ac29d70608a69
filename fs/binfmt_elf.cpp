// The ELF format: static and dynamically linked x86 programs (ET_EXEC and
// ET_DYN), with their program interpreter. Segments are mapped from the
// file, never copied; the initial stack carries argc, argv, envp and the
// auxiliary vector.
//
// This file is the native 64-bit loader; compat_binfmt_elf.cpp builds the
// same body for 32-bit programs by defining ELF_COMPAT and the class
// macros below before including it.
//
// The loader runs in the exec caller's context; mappings take the map
// lock themselves, create_elf_tables takes it only to extend the stack.
#include <arch/prctl.h>
#include <arch/ptrace.h>
#include <arch/setup.h>
#include <arch/switch_to.h>
#include <arch/task_size.h>
#include <arch/uaccess.h>
#include <orvek/binfmts.h>
#include <orvek/cred.h>
#include <orvek/elf.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/fs_types.h>
#include <orvek/init.h>
#include <orvek/mm.h>
#include <orvek/mm_types.h>
#include <orvek/mman.h>
#include <orvek/mmap_lock.h>
#include <orvek/printk.h>
#include <orvek/random.h>
#include <orvek/sched.h>
#include <orvek/sched/signal.h>
#include <orvek/signal.h>
#include <orvek/slab.h>
#include <orvek/string.h>
#include <orvek/uaccess.h>
#include <orvek/uidgid.h>
#include <uapi/orvek/auxvec.h>
#include <uapi/orvek/personality.h>

#ifndef ELF_COMPAT
typedef Elf64_Ehdr elfhdr_t;
typedef Elf64_Phdr elfphdr_t;
// One word of the initial stack and of the auxiliary vector.
typedef elf_addr_t elfword_t;

#define ELF_TASK_SIZE TASK_SIZE_MAX
// Two thirds of the task size: where position-independent programs with
// an interpreter are placed.
#define ELF_ET_DYN_BASE 0x555555554aaaUL
#define ELF_PLATFORM "x86_64"
#define elf_check_arch(ex) ((ex)->e_machine == EM_X86_64)
#define ELF_SET_PERSONALITY() set_personality_64bit()
#define ELF_START_THREAD(regs, ip, sp) start_thread(regs, ip, sp)
// The 64-bit vDSO.
#define ELF_SETUP_EXTRA_PAGES(bprm, interp) arch_setup_additional_pages(bprm, interp)
#define ELF_INIT_FUNCTION init_elf_binfmt
#endif

#define ELF_MIN_ALIGN PAGE_SIZE
#define ELF_PAGESTART(v) ((v) & ~(unsigned long)(ELF_MIN_ALIGN - 1))
#define ELF_PAGEOFFSET(v) ((v) & (ELF_MIN_ALIGN - 1))
#define ELF_PAGEALIGN(v) (((v) + ELF_MIN_ALIGN - 1) & ~(unsigned long)(ELF_MIN_ALIGN - 1))

#define ELF_MAX_PHDRS_BYTES 4096
#define ELF_CLKTCK 100
// Error values are the top 4095 addresses.
#define BAD_ADDR(x) ((unsigned long)(x) >= ELF_TASK_SIZE)

static int load_elf_binary(struct orvek_binprm *bprm);
static struct orvek_binfmt elf_format = {
	.lh = LIST_HEAD_INIT(elf_format.lh),
	.module = nullptr,
	.load_binary = load_elf_binary,
	.load_shlib = nullptr,
	// Core files come with the core-dump writer.
	.core_dump = nullptr,
	.min_coredump = PAGE_SIZE,
};

static int elf_read(struct file *file, void *buf, size_t len, loff_t pos)
{
	ssize_t rv = kernel_read(file, buf, len, &pos);

	if (unlikely(rv != (ssize_t)len))
		return rv < 0 ? (int)rv : -EIO;
	return 0;
}

static bool elf_check_fdpic(const elfhdr_t *)
{
	return false;
}

static unsigned long make_prot(u32 p_flags)
{
	unsigned long prot = 0;

	if (p_flags & PF_R)
		prot |= PROT_READ;
	if (p_flags & PF_W)
		prot |= PROT_WRITE;
	if (p_flags & PF_X)
		prot |= PROT_EXEC;
	return prot;
}

// Zeroes from address to the end of its page in user memory.
static int padzero(unsigned long address)
{
	unsigned long nbyte = ELF_PAGEOFFSET(address);

	if (nbyte) {
		nbyte = ELF_MIN_ALIGN - nbyte;
		if (clear_user((void __user *)address, nbyte))
			return -EFAULT;
	}
	return 0;
}

static unsigned long elf_map(struct file *filep, unsigned long addr, const elfphdr_t *eppnt, int prot, int type,
			     unsigned long total_size)
{
	unsigned long map_addr;
	unsigned long size = eppnt->p_filesz + ELF_PAGEOFFSET(eppnt->p_vaddr);
	unsigned long off = eppnt->p_offset - ELF_PAGEOFFSET(eppnt->p_vaddr);

	addr = ELF_PAGESTART(addr);
	size = ELF_PAGEALIGN(size);
	if (!size)
		return addr;

	// A total size reserves the whole image at once, so that the later
	// fixed segments land inside it; the part past this segment is
	// unmapped again.
	if (total_size) {
		total_size = ELF_PAGEALIGN(total_size);
		map_addr = vm_mmap_pgoff(filep, addr, total_size, (unsigned long)prot, (unsigned long)type,
					 off >> PAGE_SHIFT);
		if (!BAD_ADDR(map_addr))
			vm_munmap(map_addr + size, total_size - size);
	} else {
		map_addr = vm_mmap_pgoff(filep, addr, size, (unsigned long)prot, (unsigned long)type, off >> PAGE_SHIFT);
	}
	if ((type & MAP_FIXED_NOREPLACE) && PTR_ERR((void *)map_addr) == -EEXIST)
		pr_info("%d (%s): Uhuuh, elf segment at %px requested but the memory is mapped already\n",
			task_pid_nr(current), current->comm, (void *)addr);
	return map_addr;
}

// Maps one segment with its zero-filled tail. A failure to zero the rest
// of the last file page fails the segment: a program whose .bss starts
// with stale file bytes would run on corrupted data.
static unsigned long elf_load(struct file *filep, unsigned long addr, const elfphdr_t *eppnt, int prot, int type,
			      unsigned long total_size)
{
	unsigned long zero_start, zero_end;
	unsigned long map_addr;

	if (eppnt->p_filesz) {
		map_addr = elf_map(filep, addr, eppnt, prot, type, total_size);
		if (BAD_ADDR(map_addr))
			return map_addr;
		if (eppnt->p_memsz > eppnt->p_filesz) {
			zero_start = map_addr + ELF_PAGEOFFSET(eppnt->p_vaddr) + eppnt->p_filesz;
			zero_end = map_addr + ELF_PAGEOFFSET(eppnt->p_vaddr) + eppnt->p_memsz;
			if (padzero(zero_start))
				return (unsigned long)-EFAULT;
		}
	} else {
		map_addr = zero_start = ELF_PAGESTART(addr);
		zero_end = zero_start + ELF_PAGEOFFSET(eppnt->p_vaddr) + eppnt->p_memsz;
	}
	if (eppnt->p_memsz > eppnt->p_filesz) {
		int error;

		zero_start = ELF_PAGEALIGN(zero_start);
		zero_end = ELF_PAGEALIGN(zero_end);
		error = vm_brk_flags(zero_start, zero_end - zero_start, (prot & PROT_EXEC) ? VM_EXEC : 0);
		if (error)
			map_addr = (unsigned long)error;
	}
	return map_addr;
}

static unsigned long total_mapping_size(const elfphdr_t *phdr, int nr)
{
	int first = -1, last = -1;

	for (int i = 0; i < nr; i++) {
		if (phdr[i].p_type == PT_LOAD) {
			last = i;
			if (first == -1)
				first = i;
		}
	}
	if (first == -1)
		return 0;
	// Sums in unsigned long: 32-bit fields must not wrap.
	return (unsigned long)phdr[last].p_vaddr + phdr[last].p_memsz - ELF_PAGESTART(phdr[first].p_vaddr);
}

static unsigned long maximum_alignment(const elfphdr_t *phdr, int nr)
{
	unsigned long alignment = 0;

	for (int i = 0; i < nr; i++) {
		if (phdr[i].p_type == PT_LOAD) {
			unsigned long p_align = phdr[i].p_align;

			if (!p_align || (p_align & (p_align - 1)))
				continue;
			if (p_align > alignment)
				alignment = p_align;
		}
	}
	return alignment ? ELF_PAGEALIGN(alignment) : 0;
}

// The program headers of an ELF file, or NULL on any failure.
static elfphdr_t *load_elf_phdrs(const elfhdr_t *elf_ex, struct file *elf_file)
{
	elfphdr_t *elf_phdata;
	unsigned int size;

	if (elf_ex->e_phentsize != sizeof(elfphdr_t))
		return nullptr;
	size = sizeof(elfphdr_t) * elf_ex->e_phnum;
	if (size == 0 || size > ELF_MAX_PHDRS_BYTES)
		return nullptr;
	elf_phdata = (elfphdr_t *)kmalloc(size, GFP_KERNEL);
	if (!elf_phdata)
		return nullptr;
	if (elf_read(elf_file, elf_phdata, size, (loff_t)elf_ex->e_phoff) < 0) {
		kfree(elf_phdata);
		return nullptr;
	}
	return elf_phdata;
}

static int create_elf_tables(struct orvek_binprm *bprm, const elfhdr_t *exec, unsigned long interp_load_addr,
			     unsigned long e_entry, unsigned long phdr_addr)
{
	struct mm_struct *mm = current->mm;
	unsigned long p = bprm->p;
	int argc = bprm->argc;
	int envc = bprm->envc;
	elfword_t __user *sp;
	elfword_t __user *u_platform;
	elfword_t __user *u_rand_bytes;
	const char *k_platform = ELF_PLATFORM;
	unsigned char k_rand_bytes[16];
	int items;
	elfword_t *elf_info;
	elfword_t ei_index;
	const struct cred *cred = current_cred();
	struct vm_area_struct *vma;

	p = arch_align_stack(p);

	size_t len = strlen(k_platform) + 1;

	u_platform = (elfword_t __user *)(p -= len);
	if (copy_to_user(u_platform, k_platform, len))
		return -EFAULT;

	get_random_bytes(k_rand_bytes, sizeof(k_rand_bytes));
	u_rand_bytes = (elfword_t __user *)(p -= sizeof(k_rand_bytes));
	if (copy_to_user(u_rand_bytes, k_rand_bytes, sizeof(k_rand_bytes)))
		return -EFAULT;

	elf_info = (elfword_t *)mm->saved_auxv;
#define NEW_AUX_ENT(id, val)                  \
	do {                                  \
		*elf_info++ = (elfword_t)(id); \
		*elf_info++ = (elfword_t)(val); \
	} while (0)

	// No vDSO is mapped, so AT_SYSINFO and AT_SYSINFO_EHDR are left out.
	NEW_AUX_ENT(AT_MINSIGSTKSZ, get_sigframe_size());
	NEW_AUX_ENT(AT_HWCAP, boot_cpu_data.x86_capability[0]);
	NEW_AUX_ENT(AT_PAGESZ, ELF_MIN_ALIGN);
	NEW_AUX_ENT(AT_CLKTCK, ELF_CLKTCK);
	NEW_AUX_ENT(AT_PHDR, phdr_addr);
	NEW_AUX_ENT(AT_PHENT, sizeof(elfphdr_t));
	NEW_AUX_ENT(AT_PHNUM, exec->e_phnum);
	NEW_AUX_ENT(AT_BASE, interp_load_addr);
	NEW_AUX_ENT(AT_FLAGS, (bprm->interp_flags & BINPRM_FLAGS_PRESERVE_ARGV0) ? 1 : 0);
	NEW_AUX_ENT(AT_ENTRY, e_entry);
	NEW_AUX_ENT(AT_UID, from_kuid_munged(cred->user_ns, cred->uid));
	NEW_AUX_ENT(AT_EUID, from_kuid_munged(cred->user_ns, cred->euid));
	NEW_AUX_ENT(AT_GID, from_kgid_munged(cred->user_ns, cred->gid));
	NEW_AUX_ENT(AT_EGID, from_kgid_munged(cred->user_ns, cred->egid));
	NEW_AUX_ENT(AT_SECURE, bprm->secureexec);
	NEW_AUX_ENT(AT_RANDOM, (elfword_t)(unsigned long)u_rand_bytes);
	NEW_AUX_ENT(AT_HWCAP2, 0);
	NEW_AUX_ENT(AT_EXECFN, bprm->exec);
	NEW_AUX_ENT(AT_PLATFORM, (elfword_t)(unsigned long)u_platform);
	if (bprm->have_execfd)
		NEW_AUX_ENT(AT_EXECFD, bprm->execfd);
#undef NEW_AUX_ENT
	memset(elf_info, 0, (char *)mm->saved_auxv + sizeof(mm->saved_auxv) - (char *)elf_info);
	// AT_NULL ends the vector: two more words.
	ei_index = (elfword_t)(elf_info - (elfword_t *)mm->saved_auxv) + 2;

	items = (argc + 1) + (envc + 1) + 1;
	bprm->p = ((p - (ei_index + (elfword_t)items) * sizeof(elfword_t)) & ~15UL);
	sp = (elfword_t __user *)bprm->p;

	if (mmap_write_lock_killable(mm))
		return -EINTR;
	vma = find_extend_vma_locked(mm, bprm->p);
	mmap_write_unlock(mm);
	if (!vma)
		return -EFAULT;

	if (put_user((elfword_t)argc, sp++))
		return -EFAULT;

	p = mm->arg_end = mm->arg_start;
	while (argc-- > 0) {
		long l;

		if (put_user((elfword_t)p, sp++))
			return -EFAULT;
		l = strnlen_user((const char __user *)p, MAX_ARG_STRLEN);
		if (!l || l > MAX_ARG_STRLEN)
			return -EINVAL;
		p += (unsigned long)l;
	}
	if (put_user((elfword_t)0, sp++))
		return -EFAULT;
	mm->arg_end = p;

	mm->env_end = mm->env_start = p;
	while (envc-- > 0) {
		long l;

		if (put_user((elfword_t)p, sp++))
			return -EFAULT;
		l = strnlen_user((const char __user *)p, MAX_ARG_STRLEN);
		if (!l || l > MAX_ARG_STRLEN)
			return -EINVAL;
		p += (unsigned long)l;
	}
	if (put_user((elfword_t)0, sp++))
		return -EFAULT;
	mm->env_end = p;

	if (copy_to_user(sp, mm->saved_auxv, ei_index * sizeof(elfword_t)))
		return -EFAULT;
	return 0;
}

// Loads the program interpreter; returns its load address or an error
// value.
static unsigned long load_elf_interp(const elfhdr_t *interp_elf_ex, struct file *interpreter,
				     unsigned long no_base, const elfphdr_t *interp_elf_phdata)
{
	const elfphdr_t *eppnt;
	unsigned long load_addr = 0;
	int load_addr_set = 0;
	unsigned long last_bss = 0, elf_bss = 0;
	int bss_prot = 0;
	unsigned long error = ~0UL;
	unsigned long total_size;
	int i;

	if (interp_elf_ex->e_type != ET_EXEC && interp_elf_ex->e_type != ET_DYN)
		goto out;
	if (!elf_check_arch(interp_elf_ex) || elf_check_fdpic(interp_elf_ex))
		goto out;
	if (!interpreter->f_op->mmap)
		goto out;

	total_size = total_mapping_size(interp_elf_phdata, interp_elf_ex->e_phnum);
	if (!total_size) {
		error = (unsigned long)-EINVAL;
		goto out;
	}

	eppnt = interp_elf_phdata;
	for (i = 0; i < interp_elf_ex->e_phnum; i++, eppnt++) {
		if (eppnt->p_type == PT_LOAD) {
			int elf_type = MAP_PRIVATE;
			int elf_prot = (int)make_prot(eppnt->p_flags);
			unsigned long vaddr = 0;
			unsigned long k, map_addr;

			vaddr = eppnt->p_vaddr;
			if (interp_elf_ex->e_type == ET_EXEC || load_addr_set)
				elf_type |= MAP_FIXED;
			else if (no_base && interp_elf_ex->e_type == ET_DYN)
				load_addr = -vaddr;

			map_addr = elf_map(interpreter, load_addr + vaddr, eppnt, elf_prot, elf_type, total_size);
			total_size = 0;
			error = map_addr;
			if (BAD_ADDR(map_addr))
				goto out;

			if (!load_addr_set && interp_elf_ex->e_type == ET_DYN) {
				load_addr = map_addr - ELF_PAGESTART(vaddr);
				load_addr_set = 1;
			}

			k = load_addr + eppnt->p_vaddr;
			if (BAD_ADDR(k) || eppnt->p_filesz > eppnt->p_memsz || eppnt->p_memsz > ELF_TASK_SIZE ||
			    ELF_TASK_SIZE - eppnt->p_memsz < k) {
				error = (unsigned long)-ENOMEM;
				goto out;
			}

			k = load_addr + eppnt->p_vaddr + eppnt->p_filesz;
			if (k > elf_bss)
				elf_bss = k;
			k = load_addr + eppnt->p_memsz + eppnt->p_vaddr;
			if (k > last_bss) {
				last_bss = k;
				bss_prot = elf_prot;
			}
		}
	}

	// Only a zero-filled tail needs the rest of the last file page
	// cleared: an interpreter that ends in a read-only segment has
	// nothing to clear and could not be written anyway.
	if (last_bss > elf_bss && padzero(elf_bss)) {
		error = (unsigned long)-EFAULT;
		goto out;
	}
	elf_bss = ELF_PAGEALIGN(elf_bss);
	last_bss = ELF_PAGEALIGN(last_bss);
	if (last_bss > elf_bss) {
		int err = vm_brk_flags(elf_bss, last_bss - elf_bss, (bss_prot & PROT_EXEC) ? VM_EXEC : 0);

		if (err) {
			error = (unsigned long)err;
			goto out;
		}
	}
	error = load_addr;
out:
	return error;
}

// The registers of a freshly started 64-bit program: all zero but the
// instruction and stack pointers, with no FS or GS base.
static void elf_plat_init(struct pt_regs *regs)
{
	unsigned long ip = regs->ip, sp = regs->sp, cs = regs->cs, ss = regs->ss, flags = regs->flags;

	*regs = {};
	regs->ip = ip;
	regs->sp = sp;
	regs->cs = cs;
	regs->ss = ss;
	regs->flags = flags;
	do_arch_prctl_64(current, ARCH_SET_FS, 0);
	do_arch_prctl_64(current, ARCH_SET_GS, 0);
}

static int load_elf_binary(struct orvek_binprm *bprm)
{
	struct file *interpreter = nullptr;
	unsigned long load_bias = 0, phdr_addr = 0;
	int first_pt_load = 1;
	unsigned long error;
	elfphdr_t *elf_ppnt, *elf_phdata, *interp_elf_phdata = nullptr;
	unsigned long elf_brk;
	int retval, i;
	unsigned long elf_entry;
	unsigned long e_entry;
	unsigned long interp_load_addr = 0;
	unsigned long start_code, end_code, start_data, end_data;
	int executable_stack = EXSTACK_DEFAULT;
	elfhdr_t *elf_ex = (elfhdr_t *)bprm->buf;
	elfhdr_t *interp_elf_ex = nullptr;
	struct mm_struct *mm;
	struct pt_regs *regs;
	bool brk_moved = false;
	int snapshot_randomize_va_space;

	retval = -ENOEXEC;
	if (memcmp(elf_ex->e_ident, ELFMAG, SELFMAG) != 0)
		goto out;
	if (elf_ex->e_type != ET_EXEC && elf_ex->e_type != ET_DYN)
		goto out;
	if (!elf_check_arch(elf_ex) || elf_check_fdpic(elf_ex))
		goto out;
	if (!bprm->file->f_op->mmap)
		goto out;

	elf_phdata = load_elf_phdrs(elf_ex, bprm->file);
	if (!elf_phdata)
		goto out;

	elf_ppnt = elf_phdata;
	for (i = 0; i < elf_ex->e_phnum; i++, elf_ppnt++) {
		char *elf_interpreter;

		if (elf_ppnt->p_type != PT_INTERP)
			continue;
		retval = -ENOEXEC;
		if (elf_ppnt->p_filesz > 4096 || elf_ppnt->p_filesz < 2)
			goto out_free_ph;
		retval = -ENOMEM;
		elf_interpreter = (char *)kmalloc(elf_ppnt->p_filesz, GFP_KERNEL);
		if (!elf_interpreter)
			goto out_free_ph;
		retval = elf_read(bprm->file, elf_interpreter, elf_ppnt->p_filesz, (loff_t)elf_ppnt->p_offset);
		if (retval < 0) {
			kfree(elf_interpreter);
			goto out_free_ph;
		}
		retval = -ENOEXEC;
		if (elf_interpreter[elf_ppnt->p_filesz - 1] != '\0') {
			kfree(elf_interpreter);
			goto out_free_ph;
		}
		interpreter = open_exec(elf_interpreter);
		kfree(elf_interpreter);
		retval = (int)PTR_ERR(interpreter);
		if (IS_ERR(interpreter)) {
			interpreter = nullptr;
			goto out_free_ph;
		}
		would_dump(bprm, interpreter);

		interp_elf_ex = (elfhdr_t *)kmalloc(sizeof(*interp_elf_ex), GFP_KERNEL);
		if (!interp_elf_ex) {
			retval = -ENOMEM;
			goto out_free_file;
		}
		retval = elf_read(interpreter, interp_elf_ex, sizeof(*interp_elf_ex), 0);
		if (retval < 0)
			goto out_free_dentry;
		break;
	}

	elf_ppnt = elf_phdata;
	for (i = 0; i < elf_ex->e_phnum; i++, elf_ppnt++) {
		if (elf_ppnt->p_type == PT_GNU_STACK)
			executable_stack = (elf_ppnt->p_flags & PF_X) ? EXSTACK_ENABLE_X : EXSTACK_DISABLE_X;
	}

	if (interpreter) {
		retval = -ELIBBAD;
		if (memcmp(interp_elf_ex->e_ident, ELFMAG, SELFMAG) != 0)
			goto out_free_dentry;
		if (!elf_check_arch(interp_elf_ex) || elf_check_fdpic(interp_elf_ex))
			goto out_free_dentry;
		interp_elf_phdata = load_elf_phdrs(interp_elf_ex, interpreter);
		if (!interp_elf_phdata)
			goto out_free_dentry;
	}

	retval = begin_new_exec(bprm);
	if (retval)
		goto out_free_dentry;

	ELF_SET_PERSONALITY();
	if ((current->thread_info.flags & (1UL << TIF_ADDR_32BIT)) && executable_stack == EXSTACK_DEFAULT)
		current->personality |= READ_IMPLIES_EXEC;

	snapshot_randomize_va_space = READ_ONCE(randomize_va_space);
	if (!(current->personality & ADDR_NO_RANDOMIZE) && snapshot_randomize_va_space)
		current->flags |= PF_RANDOMIZE;

	setup_new_exec(bprm);

	retval = setup_arg_pages(bprm, randomize_stack_top(ELF_TASK_SIZE), executable_stack);
	if (retval < 0)
		goto out_free_dentry;

	elf_brk = 0;
	start_code = ~0UL;
	end_code = 0;
	start_data = 0;
	end_data = 0;

	for (i = 0, elf_ppnt = elf_phdata; i < elf_ex->e_phnum; i++, elf_ppnt++) {
		int elf_prot, elf_flags;
		unsigned long k, vaddr;
		unsigned long total_size = 0;
		unsigned long alignment;

		if (elf_ppnt->p_type != PT_LOAD)
			continue;

		elf_prot = (int)make_prot(elf_ppnt->p_flags);
		elf_flags = MAP_PRIVATE;
		vaddr = elf_ppnt->p_vaddr;

		if (!first_pt_load) {
			elf_flags |= MAP_FIXED;
		} else if (elf_ex->e_type == ET_EXEC) {
			elf_flags |= MAP_FIXED_NOREPLACE;
		} else if (elf_ex->e_type == ET_DYN) {
			total_size = total_mapping_size(elf_phdata, elf_ex->e_phnum);
			if (!total_size) {
				retval = -EINVAL;
				goto out_free_dentry;
			}
			alignment = maximum_alignment(elf_phdata, elf_ex->e_phnum);

			if (interpreter) {
				load_bias = ELF_ET_DYN_BASE;
				if (current->flags & PF_RANDOMIZE)
					load_bias += arch_mmap_rnd();
				if (alignment)
					load_bias &= ~(alignment - 1);
				elf_flags |= MAP_FIXED_NOREPLACE;
			} else if (alignment > ELF_MIN_ALIGN) {
				// Let the system choose a place for the whole image,
				// then take it again aligned.
				unsigned long base = elf_load(bprm->file, 0, elf_ppnt, elf_prot, elf_flags, total_size);

				if (BAD_ADDR(base)) {
					retval = IS_ERR_VALUE(base) ? (int)PTR_ERR((void *)base) : -EINVAL;
					goto out_free_dentry;
				}
				vm_munmap(base, total_size);
				load_bias = base & ~(alignment - 1);
				elf_flags |= MAP_FIXED_NOREPLACE;
			} else {
				load_bias = 0;
			}
			load_bias = ELF_PAGESTART(load_bias - vaddr);
		}

		error = elf_load(bprm->file, load_bias + vaddr, elf_ppnt, elf_prot, elf_flags, total_size);
		if (BAD_ADDR(error)) {
			retval = IS_ERR_VALUE(error) ? (int)PTR_ERR((void *)error) : -EINVAL;
			goto out_free_dentry;
		}

		if (first_pt_load) {
			first_pt_load = 0;
			if (elf_ex->e_type == ET_DYN) {
				load_bias += error - ELF_PAGESTART(load_bias + vaddr);
			}
		}

		if (elf_ppnt->p_offset <= elf_ex->e_phoff &&
		    elf_ex->e_phoff < (unsigned long)elf_ppnt->p_offset + elf_ppnt->p_filesz)
			phdr_addr = elf_ex->e_phoff - elf_ppnt->p_offset + elf_ppnt->p_vaddr;

		k = elf_ppnt->p_vaddr;
		if ((elf_ppnt->p_flags & PF_X) && k < start_code)
			start_code = k;
		if (start_data < k)
			start_data = k;

		if (BAD_ADDR(k) || elf_ppnt->p_filesz > elf_ppnt->p_memsz || elf_ppnt->p_memsz > ELF_TASK_SIZE ||
		    ELF_TASK_SIZE - elf_ppnt->p_memsz < k) {
			retval = -EINVAL;
			goto out_free_dentry;
		}

		k = elf_ppnt->p_vaddr + elf_ppnt->p_filesz;
		if ((elf_ppnt->p_flags & PF_X) && end_code < k)
			end_code = k;
		if (end_data < k)
			end_data = k;
		k = elf_ppnt->p_vaddr + elf_ppnt->p_memsz;
		if (k > elf_brk)
			elf_brk = k;
	}

	e_entry = elf_ex->e_entry + load_bias;
	phdr_addr += load_bias;
	elf_brk += load_bias;
	start_code += load_bias;
	end_code += load_bias;
	start_data += load_bias;
	end_data += load_bias;

	if (interpreter) {
		elf_entry = load_elf_interp(interp_elf_ex, interpreter, load_bias, interp_elf_phdata);
		if (!IS_ERR_VALUE(elf_entry)) {
			interp_load_addr = elf_entry;
			elf_entry += interp_elf_ex->e_entry;
		}
		if (BAD_ADDR(elf_entry)) {
			retval = IS_ERR_VALUE(elf_entry) ? (int)elf_entry : -EINVAL;
			goto out_free_dentry;
		}
		allow_write_access(interpreter);
		fput(interpreter);
		interpreter = nullptr;
		kfree(interp_elf_ex);
		interp_elf_ex = nullptr;
		kfree(interp_elf_phdata);
		interp_elf_phdata = nullptr;
	} else {
		elf_entry = e_entry;
		if (BAD_ADDR(elf_entry)) {
			retval = -EINVAL;
			goto out_free_dentry;
		}
	}

	kfree(elf_phdata);
	elf_phdata = nullptr;
	set_binfmt(&elf_format);

	retval = ELF_SETUP_EXTRA_PAGES(bprm, !!interp_load_addr);
	if (retval < 0)
		goto out;

	retval = create_elf_tables(bprm, elf_ex, interp_load_addr, e_entry, phdr_addr);
	if (retval < 0)
		goto out;

	mm = current->mm;
	mm->end_code = end_code;
	mm->start_code = start_code;
	mm->start_data = start_data;
	mm->end_data = end_data;
	mm->start_stack = bprm->p;

	// A static position-independent program lives in the mmap area: its
	// break starts at the base instead, away from the image.
	if (elf_ex->e_type == ET_DYN && !interp_load_addr) {
		elf_brk = ELF_ET_DYN_BASE;
		brk_moved = true;
	}
	mm->start_brk = mm->brk = ELF_PAGEALIGN(elf_brk);
	if ((current->flags & PF_RANDOMIZE) && snapshot_randomize_va_space > 1) {
		if (!brk_moved)
			mm->brk = mm->start_brk = mm->brk + PAGE_SIZE;
		mm->brk = mm->start_brk = arch_randomize_brk(mm);
	}

	if (current->personality & MMAP_PAGE_ZERO)
		(void)vm_mmap_pgoff(nullptr, 0, PAGE_SIZE, PROT_READ | PROT_EXEC, MAP_FIXED | MAP_PRIVATE, 0);

	regs = task_pt_regs(current);
	finalize_exec(bprm);
	ELF_START_THREAD(regs, elf_entry, bprm->p);
	elf_plat_init(regs);
	retval = 0;
out:
	return retval;

out_free_dentry:
	kfree(interp_elf_ex);
	kfree(interp_elf_phdata);
out_free_file:
	if (interpreter) {
		allow_write_access(interpreter);
		fput(interpreter);
	}
out_free_ph:
	kfree(elf_phdata);
	goto out;
}

extern "C" int ELF_INIT_FUNCTION(void)
{
	register_binfmt(&elf_format);
	return 0;
}
