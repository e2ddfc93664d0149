#include "core/thread/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

namespace zemlor::thread {

// One mapping of stack memory with a guard page below it, and whether a
// thread has it. Only starters hold it: a thread never owns the memory it
// runs on, so it can never be the one that unmaps it.
class StackMemory {
 public:
  explicit StackMemory(size_t size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size = (size + page - 1) / page * page;
    if (size == 0 || size > (size_t{1} << 46)) {
      error_ = ENOMEM;
      return;
    }
    mapped_ = size + page;
    void* mapping = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) {
      error_ = errno;
      return;
    }
    if (mprotect(mapping, page, PROT_NONE) != 0) {
      error_ = errno;
      munmap(mapping, mapped_);
      return;
    }
    mapping_ = mapping;
    base_ = static_cast<char*>(mapping) + page;
    size_ = size;
  }
  ~StackMemory() {
    if (mapping_) munmap(mapping_, mapped_);
  }
  StackMemory(const StackMemory&) = delete;
  StackMemory& operator=(const StackMemory&) = delete;

  int error() const { return error_; }
  void* base() const { return base_; }
  size_t size() const { return size_; }
  bool take() { return !lent_.exchange(true, std::memory_order_acquire); }
  void give_back() { lent_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> lent_{false};
  void* mapping_ = nullptr;
  size_t mapped_ = 0;
  void* base_ = nullptr;
  size_t size_ = 0;
  int error_ = 0;
};

ThreadStack::ThreadStack(size_t size) : memory_(std::make_shared<StackMemory>(size)) {
  error_ = memory_->error();
}

ThreadStack::~ThreadStack() = default;

// A stack lent to one thread, from before its creation until it has been
// joined; empty when no stack was offered or it is lent already. Moved to
// whoever joins the thread.
class StackLoan {
 public:
  explicit StackLoan(ThreadStack* stack) {
    if (stack && !stack->error() && stack->memory_->take()) memory_ = stack->memory_;
  }
  ~StackLoan() {
    if (memory_) memory_->give_back();
  }
  StackLoan(StackLoan&& other) noexcept : memory_(std::move(other.memory_)) {}
  StackLoan& operator=(StackLoan&&) = delete;

  const StackMemory* memory() const { return memory_.get(); }

 private:
  std::shared_ptr<StackMemory> memory_;
};

namespace {

// What the new thread runs, owned by the thread while it runs and by the
// starter until it has joined the thread (or stopped waiting for it).
struct Run {
  std::function<void()> body;
  char name[16] = {};
  std::exception_ptr exception;
};

void* thread_main(void* arg) {
  std::unique_ptr<std::shared_ptr<Run>> handle(static_cast<std::shared_ptr<Run>*>(arg));
  Run& run = **handle;
  // A name is a convenience for debuggers; failing to set it changes nothing.
  pthread_setname_np(pthread_self(), run.name);
  try {
    run.body();
  } catch (...) {
    run.exception = std::current_exception();
  }
  return nullptr;
}

// The parser's caller blocks while the new thread runs, so the thread is
// best run where the caller is: its processor is about to be idle, and the
// caches hold what the caller just touched. Left to the scheduler, a new
// thread on a busy machine is often placed on another processor and waits
// there; one that runs past its first wait is let loose again (unpin).
// Measured with 10,000 short statements parsed one after another on
// a loaded 8-processor machine, a statement took 60-80 us started on the
// caller's processor and 50-1,900 us (mostly over 300) otherwise. The mask
// goes on the new thread's attributes, so the caller's own mask is never
// touched (narrowing the caller's mask around the creation instead saves
// about 5 us a thread).
void pin_to_callers_processor(pthread_attr_t& attr) {
  const int cpu = sched_getcpu();
  if (cpu < 0 || cpu >= CPU_SETSIZE) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  pthread_attr_setaffinity_np(&attr, sizeof one, &one);
}

int create(pthread_t& thread, pthread_attr_t& attr, const std::shared_ptr<Run>& run) {
  auto* handle = new std::shared_ptr<Run>(run);
  int rc = pthread_create(&thread, &attr, thread_main, handle);
  if (rc != 0) delete handle;
  return rc;
}

int start(const ThreadSettings& settings, const StackLoan& loan, const std::shared_ptr<Run>& run,
          pthread_t& thread) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr)) return rc;
  const StackMemory* lent = loan.memory();
  int rc = lent ? pthread_attr_setstack(&attr, lent->base(), lent->size())
                : pthread_attr_setstacksize(&attr, settings.stack_size);
  if (rc == 0) {
    pin_to_callers_processor(attr);
    rc = create(thread, attr, run);
    // The allowed processors changed since the caller's was read: start
    // wherever the system likes.
    if (rc == EINVAL) {
      cpu_set_t any;
      CPU_ZERO(&any);
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &any);
      pthread_attr_setaffinity_np(&attr, sizeof any, &any);
      rc = create(thread, attr, run);
    }
  }
  pthread_attr_destroy(&attr);
  return rc;
}

// Lets a thread that outlasts its first wait run on any processor the
// caller may use: pinned, a long body would share its processor with
// whatever else comes to run there, however idle the others are.
void unpin(pthread_t thread) {
  cpu_set_t allowed;
  if (pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed) == 0)
    pthread_setaffinity_np(thread, sizeof allowed, &allowed);
}

// Joins the thread, asking `should_stop` (when given) between waits of
// 10 ms; false when it said yes before the thread ended.
bool wait(pthread_t thread, const base::StopCheck& should_stop) {
  constexpr long kPollNanoseconds = 10'000'000;
  for (bool first = true;; first = false) {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += kPollNanoseconds;
    if (deadline.tv_nsec >= 1'000'000'000) {
      deadline.tv_nsec -= 1'000'000'000;
      ++deadline.tv_sec;
    }
    if (pthread_clockjoin_np(thread, nullptr, CLOCK_MONOTONIC, &deadline) != ETIMEDOUT) return true;
    if (first) unpin(thread);
    if (!should_stop) {
      pthread_join(thread, nullptr);
      return true;
    }
    if (should_stop()) return false;
  }
}

// What joins a thread nobody waits for any more when it runs on lent
// memory: the memory may be unmapped only after the thread is gone.
struct Joiner {
  pthread_t thread;
  StackLoan loan;
};

void* joiner_main(void* arg) {
  std::unique_ptr<Joiner> joiner(static_cast<Joiner*>(arg));
  pthread_join(joiner->thread, nullptr);
  return nullptr;  // the loan ends here, and the memory with its last holder
}

// Leaves the thread to finish alone. A thread on its own stack is detached
// and the system frees that stack when it ends. A thread on lent memory is
// handed to a small detached thread that joins it and then lets the memory
// go; when even that thread cannot start, the memory is kept mapped for
// the rest of the process rather than pulled from under the running thread.
void leave(pthread_t thread, StackLoan&& loan) {
  if (!loan.memory()) {
    pthread_detach(thread);
    return;
  }
  auto* joiner = new Joiner{thread, std::move(loan)};
  pthread_attr_t attr;
  pthread_t helper;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) {
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, size_t{64} << 10);
    rc = pthread_create(&helper, &attr, joiner_main, joiner);
    pthread_attr_destroy(&attr);
  }
  if (rc == 0) return;
  pthread_detach(thread);
  new StackLoan(std::move(joiner->loan));  // kept on purpose: see above
  delete joiner;
}

}  // namespace

ThreadRun run_on_new_thread(const ThreadSettings& settings, std::function<void()> body,
                            const base::StopCheck& should_stop) {
  ThreadRun outcome;
  if (settings.stack && settings.stack->error()) {
    outcome.end = ThreadRun::End::NotStarted;
    outcome.error = settings.stack->error();
    return outcome;
  }
  auto run = std::make_shared<Run>();
  run->body = std::move(body);
  const size_t name_size = std::min(settings.name.size(), sizeof run->name - 1);
  std::memcpy(run->name, settings.name.data(), name_size);

  StackLoan loan(settings.stack);
  pthread_t thread;
  if (int rc = start(settings, loan, run, thread)) {
    outcome.end = ThreadRun::End::NotStarted;
    outcome.error = rc;
    return outcome;
  }
  if (!wait(thread, should_stop)) {
    leave(thread, std::move(loan));
    outcome.end = ThreadRun::End::Stopped;
    return outcome;
  }
  outcome.exception = run->exception;
  return outcome;
}

}  // namespace zemlor::thread
