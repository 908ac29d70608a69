// The paired file of an area: a stacked file system maps the file of an
// underlying branch (vm_file) while the user opened the stacked file
// (vm_prfile). An area holds one reference on each non-null file of the
// pair; both are taken and dropped together. Each routine reads the two
// fields once and uses the second file only when both are set. The
// function name and line are for diagnostics only.
#include <orvek/fs.h>
#include <orvek/mm.h>
#include <orvek/mm_types.h>

extern "C" void vma_do_get_file(struct vm_area_struct *vma, const char func[], int line)
{
	struct file *f = READ_ONCE(vma->vm_file), *pr = READ_ONCE(vma->vm_prfile);

	(void)func, (void)line;
	get_file(f);
	if (f && pr)
		get_file(pr);
}

extern "C" void vma_do_fput(struct vm_area_struct *vma, const char func[], int line)
{
	struct file *f = READ_ONCE(vma->vm_file), *pr = READ_ONCE(vma->vm_prfile);

	(void)func, (void)line;
	fput(f);
	if (f && pr)
		fput(pr);
}

extern "C" void vma_do_file_update_time(struct vm_area_struct *vma, const char func[], int line)
{
	struct file *f = READ_ONCE(vma->vm_file), *pr = READ_ONCE(vma->vm_prfile);

	(void)func, (void)line;
	file_update_time(f);
	if (f && pr)
		file_update_time(pr);
}

extern "C" struct file *vma_do_pr_or_file(struct vm_area_struct *vma, const char func[], int line)
{
	struct file *f = READ_ONCE(vma->vm_file), *pr = READ_ONCE(vma->vm_prfile);

	(void)func, (void)line;
	return (f && pr) ? pr : f;
}
