// Context: an optional deadline and a cancellation flag, shared by a request and
// everything it starts. Children end when their parent ends. Code that blocks on
// a socket registers an OnDone callback (a watcher) that shuts the socket down,
// which wakes a blocked poll; deadlines fire those callbacks from one shared
// timer thread that sleeps while no deadline is pending. A context that ends
// or goes away takes its deadline out of the timer's queue.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "internal/support/error.h"

namespace quote {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // Removes its callback on destruction; once the destructor returns the
  // callback is not running and will never run.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept;
    Registration& operator=(Registration&&) noexcept;
    ~Registration();
    void Release();

    struct Impl;  // implementation detail

   private:
    friend class Context;
    std::shared_ptr<Impl> impl_;
  };

  // A context that never ends unless cancelled.
  static Context Background();

  Context WithCancel() const;
  Context WithDeadline(Clock::time_point deadline) const;
  Context WithTimeout(Clock::duration timeout) const;

  // Ends this context and its children with ErrCanceled (no-op when ended).
  void Cancel() const;

  std::optional<Clock::time_point> Deadline() const;
  // Time left before the deadline (zero when passed), or nullopt without one.
  std::optional<Clock::duration> Remaining() const;
  // ErrDeadlineExceeded or ErrCanceled once the context has ended.
  std::optional<Error> Err() const;
  bool Done() const { return Err().has_value(); }

  // Runs fn once when the context ends; at once (on this thread) when it
  // already has. fn must not block for long and must not touch the registration.
  Registration OnDone(std::function<void()> fn) const;

  // Sleeps for d or until the context ends; false when it ended.
  bool SleepFor(Clock::duration d) const;

  // Entries in the shared deadline timer's queue (deadlines still pending).
  static size_t DeadlineQueueSizeForTesting();

 public:
  struct State;  // implementation detail, shared with the deadline timer

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace quote
