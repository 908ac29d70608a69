// Descriptor tables against a model: number allocation, growth past the
// embedded table, reserved slots, dup3, close and the copy made at fork.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "kernel_names.h"

#include <orvek/bitops.h>
#include <orvek/err.h>
#include <orvek/errno.h>
#include <orvek/fdtable.h>
#include <orvek/file.h>
#include <orvek/fs.h>
#include <orvek/sched.h>

#include "../../../fs/internal.h"
#include "vfs_doubles.h"

namespace {

enum class Slot { Reserved, Installed };

struct Model {
	std::map<unsigned, std::pair<Slot, struct file *>> fds;

	unsigned lowest_free(unsigned start) const
	{
		unsigned fd = start;
		while (fds.count(fd))
			fd++;
		return fd;
	}
};

struct Table {
	struct files_struct *files;
	std::vector<std::unique_ptr<struct file>> pool;

	Table()
	{
		files = dup_fd(&init_files, nullptr);
		EXPECT_FALSE(IS_ERR(files));
		current->files = files;
	}
	~Table()
	{
		put_files_struct(files);
		current->files = nullptr;
	}
	struct file *new_file()
	{
		pool.push_back(std::make_unique<struct file>());
		struct file *f = pool.back().get();
		atomic_long_set(&f->f_count, 1);
		return f;
	}
};

// Table and model agree on every number; the full-word bits say exactly
// which words of open_fds are all ones.
void check(struct files_struct *files, const Model &m)
{
	struct fdtable *fdt = files->fdt;

	ASSERT_EQ(fdt->max_fds % 64, 0u);
	for (unsigned fd = 0; fd < fdt->max_fds; fd++) {
		auto it = m.fds.find(fd);
		bool open = test_bit(fd, fdt->open_fds);
		if (it == m.fds.end()) {
			ASSERT_FALSE(open) << fd;
			ASSERT_EQ(fdt->fd[fd], nullptr) << fd;
		} else {
			ASSERT_TRUE(open) << fd;
			ASSERT_EQ(fdt->fd[fd], it->second.second) << fd;
		}
	}
	for (auto &e : m.fds)
		ASSERT_LT(e.first, fdt->max_fds);
	for (unsigned w = 0; w < fdt->max_fds / 64; w++)
		ASSERT_EQ(test_bit(w, fdt->full_fds_bits), fdt->open_fds[w] == ~0UL) << w;
}

TEST(FdTable, RandomSequencesAgainstModel)
{
	for (unsigned seed = 1; seed <= 20; seed++) {
		SCOPED_TRACE(seed);
		std::mt19937 rng(seed);
		Table t;
		Model m;

		for (int step = 0; step < 600; step++) {
			unsigned op = rng() % 10;
			if (op < 4) {
				// Mostly low starts, sometimes far up to force growth.
				unsigned start = rng() % 4 == 0 ? rng() % 400 : 0;
				int fd = alloc_fd_in(t.files, start, 1 << 20, 0);
				ASSERT_EQ(fd, (int)m.lowest_free(start));
				if (rng() % 5 == 0) {
					m.fds[fd] = {Slot::Reserved, nullptr};
				} else {
					struct file *f = t.new_file();
					fd_install_in(t.files, fd, f);
					m.fds[fd] = {Slot::Installed, f};
				}
			} else if (op < 6 && !m.fds.empty()) {
				auto it = std::next(m.fds.begin(), rng() % m.fds.size());
				unsigned fd = it->first;
				if (it->second.first == Slot::Reserved) {
					put_unused_fd_in(t.files, fd);
					m.fds.erase(it);
				} else {
					ASSERT_EQ(close_fd(fd), 0);
					m.fds.erase(it);
				}
			} else if (op < 8) {
				unsigned fd = rng() % 300;
				int ret = close_fd(fd);
				auto it = m.fds.find(fd);
				if (it != m.fds.end() && it->second.first == Slot::Installed) {
					ASSERT_EQ(ret, 0);
					m.fds.erase(it);
				} else {
					ASSERT_EQ(ret, -EBADF);
				}
			} else if (!m.fds.empty()) {
				auto it = std::next(m.fds.begin(), rng() % m.fds.size());
				unsigned oldfd = it->first, newfd = rng() % 300;
				int ret = ksys_dup3(oldfd, newfd, 0);
				auto nt = m.fds.find(newfd);
				if (oldfd == newfd) {
					ASSERT_EQ(ret, -EINVAL);
				} else if (it->second.first != Slot::Installed) {
					ASSERT_EQ(ret, -EBADF);
				} else if (nt != m.fds.end() && nt->second.first == Slot::Reserved) {
					ASSERT_EQ(ret, -EBUSY);
				} else {
					ASSERT_EQ(ret, (int)newfd);
					m.fds[newfd] = {Slot::Installed, it->second.second};
				}
			}
			check(t.files, m);
			if (HasFatalFailure())
				return;
		}

		// The copy at fork: installed numbers carry over with a reference,
		// reserved ones are free in the copy.
		struct files_struct *child = dup_fd(t.files, nullptr);
		ASSERT_FALSE(IS_ERR(child));
		Model cm;
		for (auto &e : m.fds)
			if (e.second.first == Slot::Installed)
				cm.fds[e.first] = e.second;
		check(child, cm);
		put_files_struct(child);
		// Reserved numbers were never installed: free them before the
		// table goes.
		for (auto &e : m.fds)
			if (e.second.first == Slot::Reserved)
				put_unused_fd_in(t.files, e.first);
	}
}

TEST(FdTable, SixtyFifthDescriptorGrowsTheTable)
{
	Table t;

	for (int i = 0; i < 64; i++)
		ASSERT_EQ(alloc_fd_in(t.files, 0, 1 << 20, 0), i);
	EXPECT_EQ(t.files->fdt->max_fds, 64u);
	ASSERT_EQ(alloc_fd_in(t.files, 0, 1 << 20, 0), 64);
	EXPECT_EQ(t.files->fdt->max_fds, 128u);
	// The limit is the caller's end, not the table.
	EXPECT_EQ(alloc_fd_in(t.files, 0, 65, 0), -EMFILE);
	for (unsigned i = 0; i <= 64; i++)
		put_unused_fd_in(t.files, i);
}

TEST(FdTable, CopyWithAHoleSizesToTheLastKeptDescriptor)
{
	Table t;
	struct file *f = t.new_file();
	int low = alloc_fd_in(t.files, 0, 1 << 20, 0);
	fd_install_in(t.files, low, get_file(f));
	int high = alloc_fd_in(t.files, 500, 1 << 20, 0);
	ASSERT_EQ(high, 500);
	fd_install_in(t.files, high, get_file(f));

	struct fd_range hole = {100, 1000};
	struct files_struct *c = dup_fd(t.files, &hole);
	ASSERT_FALSE(IS_ERR(c));
	EXPECT_EQ(c->fdt->max_fds, 64u);
	EXPECT_EQ(c->fdt->fd[low], f);
	put_files_struct(c);
	fput(f);
}

struct CloexecCase {
	unsigned fd, max_fd;
	unsigned first_set, last_set; // last_set < first_set: nothing set
};

TEST(FdTable, CloseRangeSetCloexecTable)
{
	const CloexecCase cases[] = {
		{3, ~0U, 3, 63},
		{0, 5, 0, 5},
		{63, 63, 63, 63},
		// A range starting beyond the table sets nothing (and writes
		// nothing past the bitmap).
		{64, ~0U, 1, 0},
		{1000, 2000, 1, 0},
		{1000, ~0U, 1, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.fd);
		Table t;
		ASSERT_EQ(__close_range(c.fd, c.max_fd, CR_SET_CLOEXEC), 0);
		struct fdtable *fdt = t.files->fdt;
		EXPECT_EQ(fdt->max_fds, 64u);
		for (unsigned fd = 0; fd < 64; fd++)
			EXPECT_EQ(test_bit(fd, fdt->close_on_exec), fd >= c.first_set && fd <= c.last_set) << fd;
	}
}

TEST(FdTable, CloseRangeErrorsAndClosing)
{
	Table t;
	std::vector<struct file *> files;
	for (int i = 0; i < 10; i++) {
		struct file *f = t.new_file();
		int fd = alloc_fd_in(t.files, 0, 1 << 20, 0);
		fd_install_in(t.files, fd, f);
		files.push_back(f);
	}
	EXPECT_EQ(__close_range(5, 4, 0), -EINVAL);
	EXPECT_EQ(__close_range(0, 1, 0x1), -EINVAL);
	long before = closes.load();
	EXPECT_EQ(__close_range(3, ~0U, 0), 0);
	EXPECT_EQ(closes.load() - before, 7);
	for (unsigned fd = 0; fd < 10; fd++)
		EXPECT_EQ(t.files->fdt->fd[fd] != nullptr, fd < 3) << fd;
}

TEST(FdTable, Dup3Errors)
{
	Table t;
	struct file *f = t.new_file();
	int fd = alloc_fd_in(t.files, 0, 1 << 20, 0);
	fd_install_in(t.files, fd, f);

	EXPECT_EQ(ksys_dup3(fd, fd, 0), -EINVAL);
	EXPECT_EQ(ksys_dup3(fd, 7, 1), -EINVAL);
	EXPECT_EQ(ksys_dup3(9, 7, 0), -EBADF);
	// Beyond the descriptor ceiling the table cannot grow: -EBADF.
	EXPECT_EQ(ksys_dup3(fd, sysctl_nr_open + 5, 0), -EBADF);
	EXPECT_EQ(ksys_dup3(fd, 7, O_CLOEXEC), 7);
	EXPECT_TRUE(test_bit(7, t.files->fdt->close_on_exec));
}

} // namespace
