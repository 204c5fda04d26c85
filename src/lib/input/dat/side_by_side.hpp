#pragma once
// Work cut into parts and done side by side: part 0 on the calling thread, the others on
// threads of their own while they can be had, the rest on the calling thread after it.
// Every part is done once, and every thread joined, whatever happens.
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace romaudit {

// work(k) for k in [0, parts); work must not throw on the other threads.
template <class Work>
void run_side_by_side(std::size_t parts, const Work& work) {
  struct Joined {
    std::vector<std::thread> threads;
    ~Joined() {
      for (std::thread& thread : threads) thread.join();
    }
  } pool;
  try {
    pool.threads.reserve(parts);
    for (std::size_t k = 1; k < parts; ++k) pool.threads.emplace_back([&work, k] { work(k); });
  } catch (const std::system_error&) {
    // Fewer threads: the parts without one are done here.
  }
  work(0);
  for (std::size_t k = pool.threads.size() + 1; k < parts; ++k) work(k);
}

}  // namespace romaudit
