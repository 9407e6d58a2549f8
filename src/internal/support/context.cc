/*
 * Implements cancellable, deadline-bound contexts as a tree of shared State records. Each child
 * holds its parent strongly and the parent holds its children weakly, so ending a parent walks
 * down to every live child. End records the first error under the state's mutex and swaps out the
 * children, callbacks and timer entry; it then wakes sleepers and runs callbacks and child ends
 * outside that mutex. Deadlines go into one process-wide DeadlineTimer queue keyed by due time and
 * id, whose detached thread calls End when an entry falls due. Each Registration pairs a callback
 * with its own mutex so Release can wait out a callback already running.
 */
#include "internal/support/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace quote {

struct Context::State : std::enable_shared_from_this<Context::State> {
  std::mutex mu;
  std::condition_variable cv;
  // Points at a static ErrorId; null until End runs, or set at creation for a child of a parent
  // that had already ended.
  const ErrorId* err = nullptr;
  std::optional<Clock::time_point> deadline;
  std::vector<std::weak_ptr<State>> children;
  std::map<uint64_t, std::shared_ptr<Registration::Impl>> callbacks;
  uint64_t next_id = 1;
  std::shared_ptr<State> parent;  // keeps the chain alive for Err()
  uint64_t timer_id = 0;            // this context's deadline entry in the timer's queue; 0: none
  Clock::time_point timer_when;

  ~State();
  void End(const ErrorId& why);
};

struct Context::Registration::Impl {
  std::mutex run_mu;  // held while fn runs; taken by Release to wait it out
  std::function<void()> fn;
  bool released = false;
  std::weak_ptr<State> state;
  uint64_t id = 0;
};

namespace {

// One timer thread for every deadline in the process. It holds only weak
// references; a context removes its entry when it ends or goes away, so a
// finished request leaves nothing behind.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer* timer = new DeadlineTimer();  // never destroyed: outlives static teardown
    return *timer;
  }

  // Returns the entry's id for Remove.
  uint64_t Schedule(Context::Clock::time_point when, std::weak_ptr<Context::State> s) {
    std::lock_guard lock(mu_);
    // Ids start at 1, so 0 in State::timer_id can mean none; with the id in the key, two deadlines
    // at the same instant stay distinct.
    uint64_t id = next_id_++;
    queue_.emplace(Key{when, id}, std::move(s));
    if (!started_) {
      started_ = true;
      // The thread starts on the first Schedule, is detached and loops forever.
      std::thread([this] { Run(); }).detach();
    }
    // Wakes Run so that a new, earlier deadline shortens its wait.
    cv_.notify_one();
    return id;
  }

  // No-op when the entry has already fallen due. The timer thread may sleep
  // on until the removed entry's time; it then finds nothing to do.
  void Remove(Context::Clock::time_point when, uint64_t id) {
    std::lock_guard lock(mu_);
    queue_.erase(Key{when, id});
  }

  size_t Size() {
    std::lock_guard lock(mu_);
    return queue_.size();
  }

 private:
  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = queue_.begin();
      const Context::Clock::time_point due = first->first.first;  // a copy: the entry may go while waiting
      if (Context::Clock::now() < due) {
        cv_.wait_until(lock, due);
        continue;
      }
      // The lock is dropped before End because End calls Remove, which takes mu_; End then runs
      // the callbacks on this thread.
      std::weak_ptr<Context::State> w = std::move(first->second);
      queue_.erase(first);
      lock.unlock();
      // A state already destroyed leaves an expired weak_ptr and is skipped.
      if (auto s = w.lock()) s->End(ErrDeadlineExceeded);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  using Key = std::pair<Context::Clock::time_point, uint64_t>;  // (due time, id)
  std::map<Key, std::weak_ptr<Context::State>> queue_;
  uint64_t next_id_ = 1;
  bool started_ = false;
};

}  // namespace

Context::State::~State() {
  // A context that goes away before its deadline takes its entry out of the queue.
  if (timer_id != 0) DeadlineTimer::Get().Remove(timer_when, timer_id);
}

void Context::State::End(const ErrorId& why) {
  std::vector<std::weak_ptr<State>> kids;
  std::map<uint64_t, std::shared_ptr<Registration::Impl>> cbs;
  uint64_t timer = 0;
  Clock::time_point when;
  {
    std::lock_guard lock(mu);
    // Only the first End counts; later ones, such as a deadline after Cancel, return here.
    if (err != nullptr) return;
    err = &why;
    kids.swap(children);
    cbs.swap(callbacks);
    // Zeroing timer_id keeps the destructor from removing the entry again; on the timer thread the
    // entry is already erased and Remove finds nothing.
    std::swap(timer, timer_id);
    when = timer_when;
  }
  if (timer != 0) DeadlineTimer::Get().Remove(when, timer);
  cv.notify_all();
  for (auto& [id, impl] : cbs) {
    // run_mu is held while fn runs, so Release blocks until it returns; a released registration is
    // skipped.
    std::lock_guard run(impl->run_mu);
    if (!impl->released && impl->fn) {
      impl->fn();
      impl->fn = nullptr;
    }
  }
  for (auto& k : kids) {
    // Children end with the same identity: a parent's deadline ends each live child with
    // ErrDeadlineExceeded.
    if (auto child = k.lock()) child->End(why);
  }
}

Context::Registration::Registration(Registration&& o) noexcept : impl_(std::move(o.impl_)) {}
Context::Registration& Context::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    // The target's own callback is released before it takes the other's.
    Release();
    impl_ = std::move(o.impl_);
  }
  return *this;
}
Context::Registration::~Registration() { Release(); }

void Context::Registration::Release() {
  if (!impl_) return;
  // Erased under the state mutex so a later End cannot pick it up; if End already took it, run_mu
  // below waits for fn to finish.
  if (auto s = impl_->state.lock()) {
    std::lock_guard lock(s->mu);
    s->callbacks.erase(impl_->id);
  }
  {
    std::lock_guard run(impl_->run_mu);  // waits for a callback in flight
    impl_->released = true;
    impl_->fn = nullptr;
  }
  impl_.reset();
}

Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::WithCancel() const {
  auto child = std::make_shared<State>();
  child->parent = s_;
  std::unique_lock lock(s_->mu);
  // The child copies the parent's deadline now, so Deadline and Err see it without asking the
  // parent; it gets no timer entry of its own, because the parent's End reaches it.
  child->deadline = s_->deadline;
  if (s_->err != nullptr) {
    // A parent that has already ended gives a child that is ended from the start and is not listed
    // in children.
    child->err = s_->err;
  } else {
    // A long-lived parent drops its ended children now and then.
    auto& kids = s_->children;
    // Pruning runs when the size is a power of two from 16 up: at 16, 32, 64 entries the expired
    // ones are dropped before the push.
    if (kids.size() >= 16 && (kids.size() & (kids.size() - 1)) == 0) {
      std::erase_if(kids, [](const std::weak_ptr<State>& k) { return k.expired(); });
    }
    kids.push_back(child);
  }
  return Context(std::move(child));
}

Context Context::WithDeadline(Clock::time_point deadline) const {
  Context c = WithCancel();
  bool schedule = false;
  {
    std::lock_guard lock(c.s_->mu);
    // Only a deadline earlier than the inherited one is kept and scheduled; a later one leaves the
    // inherited deadline, which the parent's End enforces.
    if (!c.s_->deadline || deadline < *c.s_->deadline) {
      c.s_->deadline = deadline;
      schedule = c.s_->err == nullptr;
    }
  }
  if (schedule) {
    // A deadline already past ends the context at once, with no timer entry.
    if (Clock::now() >= deadline) {
      c.s_->End(ErrDeadlineExceeded);
    } else {
      uint64_t id = DeadlineTimer::Get().Schedule(deadline, c.s_);
      bool ended;
      {
        std::lock_guard lock(c.s_->mu);
        // Between Schedule and here a Cancel or the timer may have ended the context; then the
        // entry is removed instead of stored.
        ended = c.s_->err != nullptr;
        if (!ended) {
          c.s_->timer_id = id;
          c.s_->timer_when = deadline;
        }
      }
      if (ended) DeadlineTimer::Get().Remove(deadline, id);  // cancelled in between
    }
  }
  return c;
}

size_t Context::DeadlineQueueSizeForTesting() { return DeadlineTimer::Get().Size(); }

Context Context::WithTimeout(Clock::duration timeout) const { return WithDeadline(Clock::now() + timeout); }

void Context::Cancel() const { s_->End(ErrCanceled); }

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::lock_guard lock(s_->mu);
  return s_->deadline;
}

std::optional<Context::Clock::duration> Context::Remaining() const {
  auto d = Deadline();
  if (!d) return std::nullopt;
  auto now = Clock::now();
  return *d > now ? *d - now : Clock::duration::zero();
}

std::optional<Error> Context::Err() const {
  std::lock_guard lock(s_->mu);
  if (s_->err != nullptr) return Error(*s_->err);
  // A passed deadline reads as ended even before the timer thread has run End.
  if (s_->deadline && Clock::now() >= *s_->deadline) return Error(ErrDeadlineExceeded);
  return std::nullopt;
}

Context::Registration Context::OnDone(std::function<void()> fn) const {
  Registration reg;
  auto impl = std::make_shared<Registration::Impl>();
  {
    std::lock_guard lock(s_->mu);
    // Registered only while not ended; otherwise fn runs below on this thread, outside the mutex,
    // and the returned Registration is empty.
    if (s_->err == nullptr) {
      impl->fn = std::move(fn);
      impl->state = s_;
      impl->id = s_->next_id++;
      s_->callbacks.emplace(impl->id, impl);
      reg.impl_ = std::move(impl);
      return reg;
    }
  }
  fn();
  return reg;
}

bool Context::SleepFor(Clock::duration d) const {
  // until is fixed once, so wake-ups without an end do not stretch the sleep.
  auto until = Clock::now() + d;
  std::unique_lock lock(s_->mu);
  for (;;) {
    if (s_->err != nullptr) return false;
    auto now = Clock::now();
    if (s_->deadline && now >= *s_->deadline) return false;
    if (now >= until) return true;
    auto wake = until;
    // Waits until the earlier of until and the deadline; End's notify_all cuts the wait short.
    if (s_->deadline && *s_->deadline < wake) wake = *s_->deadline;
    s_->cv.wait_until(lock, wake);
  }
}

}  // namespace quote
