// Socket buffers: only the part of the network device layer's packet
// buffer that the netlink attribute builders use. The full structure and
// its operations belong to the network device layer, which will replace
// this declaration; the fields below keep their meaning there.
#pragma once

#include <orvek/compiler.h>
#include <orvek/types.h>

typedef unsigned int sk_buff_data_t; // offsets from head

struct sk_buff {
	unsigned int len;      // bytes of data, linear and paged
	unsigned int data_len; // bytes held in pages; not 0 means no tail room
	sk_buff_data_t tail;   // end of the linear data, offset from head
	sk_buff_data_t end;    // end of the allocated linear area, offset from head
	unsigned char *head;   // start of the allocated linear area
	unsigned char *data;   // start of the data
};

__BEGIN_DECLS
// Extends the linear data by len bytes at the tail and returns the first
// added byte. Passing the end stops the kernel; a buffer with paged data
// is a bug.
void *skb_put(struct sk_buff *skb, unsigned int len);
__END_DECLS

static inline unsigned char *skb_tail_pointer(const struct sk_buff *skb)
{
	return skb->head + skb->tail;
}

static inline int skb_tailroom(const struct sk_buff *skb)
{
	return skb->data_len ? 0 : (int)(skb->end - skb->tail);
}
