// The three event files under epoll: eventfd readiness level- and
// edge-triggered, and epoll waits woken by an eventfd write, a timerfd
// expiry and a signal sent to a signalfd reader, each from another
// process or from the timer interrupt. The eventfd write runs epoll's
// callback inside the counter's lock.
#include <assert.h>
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <uapi/orvek/eventfd.h>
#include <uapi/orvek/eventpoll.h>
#include <uapi/orvek/signalfd.h>
#include <uapi/orvek/timerfd.h>

#include "tap.h"

static int ep_add(int epfd, int fd, unsigned int events)
{
	struct epoll_event ev = {.events = events, .data = (unsigned long long)fd};

	return (int)syscall(SYS_epoll_ctl, epfd, EP_CTL_ADD, fd, &ev);
}

// The number of events, with the first one's descriptor in *fd.
static int ep_wait(int epfd, int timeout, int *fd, unsigned int *events)
{
	struct epoll_event ev[4];
	int n = (int)syscall(SYS_epoll_wait, epfd, ev, 4, timeout);

	if (n > 0) {
		*fd = (int)ev[0].data;
		*events = ev[0].events;
	}
	return n;
}

static void put(int fd, uint64_t v)
{
	(void)!write(fd, &v, sizeof(v));
}

static uint64_t take(int fd)
{
	uint64_t v = 0;

	(void)!read(fd, &v, sizeof(v));
	return v;
}

static void eventfd_level_and_edge(void)
{
	int ep = (int)syscall(SYS_epoll_create1, 0), lt = (int)syscall(SYS_eventfd2, 0, EFD_NONBLOCK),
	    et = (int)syscall(SYS_eventfd2, 0, EFD_NONBLOCK), fd = -1;
	unsigned int events = 0;

	ep_add(ep, lt, POLLIN);
	int idle = ep_wait(ep, 0, &fd, &events);
	put(lt, 1);
	int first = ep_wait(ep, 0, &fd, &events), again = ep_wait(ep, 0, &fd, &events);
	tap_ok(idle == 0 && first == 1 && again == 1 && fd == lt && events == POLLIN,
	       "level-triggered: an empty counter is not reported, a non-zero one on every wait");
	take(lt);

	ep_add(ep, et, POLLIN | EP_EDGE_TRIGGERED);
	put(et, 1);
	int e1 = ep_wait(ep, 0, &fd, &events), e2 = ep_wait(ep, 0, &fd, &events);
	put(et, 1);
	int e3 = ep_wait(ep, 0, &fd, &events);
	tap_ok(e1 == 1 && e2 == 0 && e3 == 1 && fd == et, "edge-triggered: each write is reported once");
	close(lt);
	close(et);
	close(ep);
}

static void woken_waits(void)
{
	int ep = (int)syscall(SYS_epoll_create1, 0), efd = (int)syscall(SYS_eventfd2, 0, 0),
	    tfd = (int)syscall(SYS_timerfd_create, CLOCK_MONOTONIC, 0), fd = -1, status;
	uint64_t mask = 1ULL << (SIGUSR1 - 1);
	int sfd = (int)syscall(SYS_signalfd4, -1, &mask, 8, SFD_NONBLOCK);
	unsigned int events = 0;
	pid_t parent = getpid(), pid;

	ep_add(ep, efd, POLLIN);
	pid = fork();
	if (pid == 0) {
		usleep(20000);
		put(efd, 3);
		_exit(0);
	}
	int n = ep_wait(ep, -1, &fd, &events);
	waitpid(pid, &status, 0);
	tap_ok(n == 1 && fd == efd && take(efd) == 3, "an epoll wait wakes when another process writes an eventfd");

	struct {
		int64_t int_sec, int_nsec, val_sec, val_nsec;
	} its = {0, 0, 0, 20000000};
	ep_add(ep, tfd, POLLIN);
	syscall(SYS_timerfd_settime, tfd, 0, &its, NULL);
	n = ep_wait(ep, -1, &fd, &events);
	tap_ok(n == 1 && fd == tfd && take(tfd) == 1, "an epoll wait wakes when a timerfd expires");

	ep_add(ep, sfd, POLLIN);
	pid = fork();
	if (pid == 0) {
		usleep(20000);
		kill(parent, SIGUSR1);
		_exit(0);
	}
	n = ep_wait(ep, -1, &fd, &events);
	waitpid(pid, &status, 0);
	struct signalfd_siginfo si;
	long got = read(sfd, &si, sizeof(si));
	tap_ok(n == 1 && fd == sfd && got == 128 && si.ssi_signo == SIGUSR1 && si.ssi_pid == (uint32_t)pid,
	       "an epoll wait wakes when another process sends a signal a signalfd takes");
	close(efd);
	close(tfd);
	close(sfd);
	close(ep);
}

int main(void)
{
	sigset_t block;

	sigemptyset(&block);
	sigaddset(&block, SIGUSR1);
	sigprocmask(SIG_BLOCK, &block, NULL);
	tap_plan(5);
	eventfd_level_and_edge();
	woken_waits();
	return tap_done();
}
