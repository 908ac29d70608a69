// Copying into an iterator while feeding the copied bytes to an
// asynchronous hash request.
#include <orvek/scatterlist.h>
#include <orvek/uio.h>

// Only the bytes actually copied are hashed; the hash update's result is
// not looked at.
size_t hash_and_copy_to_iter(const void *addr, size_t bytes, void *hashp, struct iov_iter *i)
{
	struct ahash_request *hash = (struct ahash_request *)hashp;
	struct scatterlist sg;
	size_t copied = copy_to_iter(addr, bytes, i);

	sg_init_one(&sg, addr, (unsigned int)copied);
	ahash_request_set_crypt(hash, &sg, nullptr, (unsigned int)copied);
	crypto_ahash_update(hash);
	return copied;
}
