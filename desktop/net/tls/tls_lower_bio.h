#pragma once
// The OpenSSL BIO under a TLS stream: TLS records go to and come from the
// lower byte stream, within the deadline of the TLS operation in progress.
// The lower stream does the waiting; a read that found nothing by the
// deadline asks OpenSSL to retry (WANT_READ), every other failure of the
// lower stream ends the operation and is kept for the TLS stream to report.
#include <openssl/bio.h>

#include <cstdint>

#include "desktop/net/stream/byte_stream.h"

namespace desktop {

struct TlsLowerLink {
  ByteStream* lower = nullptr;  // not owned
  std::uint64_t deadline_ms = 0;
  // The lower stream's failure during the operation in progress; none when
  // it failed for no reason of its own.
  StreamError error = StreamError::none;

  // Before each TLS operation.
  void begin(std::uint64_t deadline) {
    deadline_ms = deadline;
    error = StreamError::none;
  }
};

// A BIO that reads and writes through `link`, which must outlive it; null
// when OpenSSL cannot make one. The BIO does not own the link.
BIO* make_lower_bio(TlsLowerLink& link);

}  // namespace desktop
