// A zlib inflate stream that ends itself; its window bits say what framing
// zlib reads: none (a zip entry's raw deflate) or gzip's own.
#pragma once

#include <zlib.h>

namespace brevanta {

class zlib_inflater {
 public:
  explicit zlib_inflater(int window_bits) { ok_ = inflateInit2(&stream_, window_bits) == Z_OK; }
  ~zlib_inflater() {
    if (ok_) {
      inflateEnd(&stream_);
    }
  }
  zlib_inflater(const zlib_inflater&) = delete;
  zlib_inflater& operator=(const zlib_inflater&) = delete;

  bool ok() const { return ok_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

}  // namespace brevanta
