// The ground's vocabulary: the small types every layer hands across its
// entry points. It answers how a result says it failed and how long work
// learns that it should stop, and offers `Outcome` (a value or its error),
// `StopCheck`, `StopPoll` and `StopLatch`.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// A value, or why there is none. Faults in the core are values handed back
// to the caller, never exceptions; this is the shape most of them take.

namespace zemlor::base {

// A value, or the error that stands in its place (an error text, unless the
// producer says otherwise).
template <class T, class E = std::string>
struct Outcome {
  std::optional<T> value;
  E error;  // set when value is absent
  bool ok() const { return value.has_value(); }
};

}  // namespace zemlor::base

// Stopping long work from outside. A caller that holds a lock others wait
// for (the interpreter's, in the module) hands the core a check to ask now
// and then; once it answers yes, the work ends early with what it has and
// the caller reports why.

namespace zemlor::base {

// Asked now and then during long work; true ends it. Empty, nothing is
// asked.
using StopCheck = std::function<bool()>;

// Asks a stop check once every `every` steps, so that a loop can count its
// steps cheaply and still see an interruption within a few thousand of them.
// Once the check has said yes, every later step says yes without asking.
class StopPoll {
 public:
  explicit StopPoll(const StopCheck& check, uint32_t every = 4096) : check_(check), every_(every) {}

  // Counts one step; true when the work must end.
  bool step() { return step(1); }
  // Counts n steps at once: work done in pieces of many (a sorted run).
  bool step(uint64_t n) {
    if (stopped_) return true;
    if (!check_ || (count_ += n) < every_) return false;
    count_ = 0;
    stopped_ = check_();
    return stopped_;
  }
  bool stopped() const { return stopped_; }

 private:
  const StopCheck& check_;
  uint32_t every_;
  uint64_t count_ = 0;
  bool stopped_ = false;
};

// A stop check that remembers whether it said yes, for a caller that hands
// it to work that ends early without saying why: afterwards stopped() tells
// an interrupted run from a finished one. Empty checks stay empty.
class StopLatch {
 public:
  explicit StopLatch(const StopCheck& check) : check_(check) {}
  StopLatch(const StopLatch&) = delete;
  StopLatch& operator=(const StopLatch&) = delete;

  // A check that asks the given one until it says yes; valid while the latch
  // lives.
  StopCheck check() {
    if (!check_) return {};
    return [this] { return stopped_ || (stopped_ = check_()); };
  }
  bool stopped() const { return stopped_; }

 private:
  const StopCheck& check_;
  bool stopped_ = false;
};

}  // namespace zemlor::base
