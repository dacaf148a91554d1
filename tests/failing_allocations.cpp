// Every allocation of the test program, so that a test can make one fail.
#include <cstdlib>
#include <new>

#include "test_support.hpp"

namespace brevanta::testing {
std::atomic<int> allocations_before_failure{-1};
}  // namespace brevanta::testing

void* operator new(std::size_t size) {
  if (brevanta::testing::allocations_before_failure.fetch_sub(1) == 0) {
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    return memory;
  }
  throw std::bad_alloc();
}

void operator delete(void* memory) noexcept {
  std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
