#include "desktop/net/tls/tls_lower_bio.h"

#include <span>
#include <string_view>

namespace desktop {
namespace {

TlsLowerLink* link_of(BIO* bio) { return static_cast<TlsLowerLink*>(BIO_get_data(bio)); }

int lower_write(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
  BIO_clear_retry_flags(bio);
  *written = 0;
  TlsLowerLink* link = link_of(bio);
  if (link == nullptr || link->lower == nullptr) return 0;
  // write_all sends everything by the deadline or fails; after a failure
  // part of the record may have gone, so a retry could only corrupt the
  // stream: the operation ends instead.
  const StreamError error = link->lower->write_all(std::string_view(data, size), link->deadline_ms);
  if (error != StreamError::none) {
    link->error = error;
    return 0;
  }
  *written = size;
  return 1;
}

int lower_read(BIO* bio, char* data, std::size_t size, std::size_t* read) {
  BIO_clear_retry_flags(bio);
  *read = 0;
  TlsLowerLink* link = link_of(bio);
  if (link == nullptr || link->lower == nullptr || size == 0) return 0;
  const StreamRead got = link->lower->read_some(std::span<char>(data, size), link->deadline_ms);
  if (got.error == StreamError::none) {
    *read = got.bytes;
    return 1;
  }
  link->error = got.error;
  // Nothing by the deadline is not an end: OpenSSL keeps what it has of the
  // record and asks again, and the stream gives up once its deadline passed.
  if (got.error == StreamError::timed_out) BIO_set_retry_read(bio);
  return 0;
}

long lower_ctrl(BIO*, int command, long, void*) {
  // Writes go out whole at once, so there is never anything to flush.
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int lower_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

int lower_destroy(BIO* bio) {
  BIO_set_data(bio, nullptr);
  return 1;
}

// Made once for the process; OpenSSL shares a BIO method among threads.
const BIO_METHOD* lower_method() {
  static BIO_METHOD* const method = [] {
    const int index = BIO_get_new_index();
    if (index == -1) return static_cast<BIO_METHOD*>(nullptr);
    BIO_METHOD* made = BIO_meth_new(index | BIO_TYPE_SOURCE_SINK, "tessaline byte stream");
    if (made == nullptr) return made;
    if (BIO_meth_set_write_ex(made, lower_write) != 1 || BIO_meth_set_read_ex(made, lower_read) != 1 ||
        BIO_meth_set_ctrl(made, lower_ctrl) != 1 || BIO_meth_set_create(made, lower_create) != 1 ||
        BIO_meth_set_destroy(made, lower_destroy) != 1) {
      BIO_meth_free(made);
      return static_cast<BIO_METHOD*>(nullptr);
    }
    return made;
  }();
  return method;
}

}  // namespace

BIO* make_lower_bio(TlsLowerLink& link) {
  const BIO_METHOD* method = lower_method();
  if (method == nullptr) return nullptr;
  BIO* bio = BIO_new(method);
  if (bio != nullptr) BIO_set_data(bio, &link);
  return bio;
}

}  // namespace desktop
