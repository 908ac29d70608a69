// Test-only stand-ins for the network device layer's skb_put, the netlink
// subsystem's extended-ack trace hook and the tick counter.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "nl_test.h"

#include <orvek/jiffies.h>
#include <orvek/netlink.h>
#include <orvek/printk.h>
#include <orvek/skbuff.h>

extern "C" {
volatile unsigned long jiffies __attribute__((weak)) = INITIAL_JIFFIES;
}

namespace {
std::mutex trace_lock;
std::vector<std::string> trace_log;
} // namespace

namespace nltest {
std::vector<std::string> traced()
{
	std::lock_guard<std::mutex> g(trace_lock);
	return trace_log;
}

void clear_traced()
{
	std::lock_guard<std::mutex> g(trace_lock);
	trace_log.clear();
}
} // namespace nltest

extern "C" void do_trace_netlink_extack(const char *msg)
{
	std::lock_guard<std::mutex> g(trace_lock);
	if (trace_log.size() < 64)
		trace_log.emplace_back(msg);
}

extern "C" void *skb_put(struct sk_buff *skb, unsigned int len)
{
	if (skb->data_len) {
		fprintf(stderr, "skb_put: buffer with paged data\n");
		abort();
	}
	if ((unsigned long)skb->tail + len > skb->end) {
		fprintf(stderr, "skb_over_panic: len %u tail %u end %u\n", len, skb->tail, skb->end);
		abort();
	}
	void *start = skb->head + skb->tail;
	skb->tail += len;
	skb->len += len;
	return start;
}

// The rate limiter's summary line goes to the captured log like printk.
