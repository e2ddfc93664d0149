// Work shared out over a few threads made for one call: a crew of threads
// running one body, and a numbered list of items each done by one of them.
// No thread outlives the call that made it.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zemlor::thread {

// The processors online, 1 when the system does not tell.
size_t online_processors();

// `asked` threads, or when 0 the online processors, at most `most`.
size_t threads_for(size_t asked, size_t most);

// Threads running the same body, joined before the crew goes away.
class Crew {
 public:
  Crew() = default;
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;
  ~Crew() { wait(); }

  // Starts up to `count` threads running body and returns how many started:
  // a thread the system cannot give is no failure, the work is then shared
  // by fewer. What a body throws is kept for join().
  size_t start(size_t count, const std::function<void()>& body);
  // Waits for every thread, then rethrows the first failure of a body.
  void join();

 private:
  void wait() noexcept;

  std::vector<std::thread> threads_;
  std::mutex failure_mutex_;
  std::exception_ptr failure_;
};

// Runs work(i) once for every i in [0, count) on at most `threads` threads,
// the calling thread one of them (0 or 1: all on the calling thread). Items
// are taken in ascending order from a shared counter. When work throws, the
// items not yet begun are left out and the first failure is rethrown here
// once every thread has ended.
void for_each_index(size_t count, size_t threads, const std::function<void(size_t)>& work);

}  // namespace zemlor::thread
