#include "bind/log_bridge.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cxxabi.h>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/log.h"

namespace kestrow::bind {
namespace {

using base::log::Level;

constexpr std::string_view kThreadUtilTarget = "kestrow::thread_util";
// Bound the memory a flood of records can take while Python is too busy to deliver them: a
// record can carry a whole reply line of a megabyte, so the count alone does not bound it.
constexpr size_t kQueueCapacity = 4096;
constexpr size_t kQueueBytes = size_t{16} << 20;
constexpr const char* kBridgeThreadName = "kestrow-log";

// A target's threshold is a Python level number (5 to 40) once known, or one of these.
constexpr int kUnknown = -2;
constexpr int kLookingUp = -3;
constexpr int kOff = -1;

int python_level(Level level) {
  switch (level) {
    case Level::Error: return 40;
    case Level::Warn: return 30;
    case Level::Info: return 20;
    case Level::Debug: return 10;
    case Level::Trace: return 5;
    case Level::Off: break;
  }
  return 0;
}

bool passes(int threshold, Level level) {
  return threshold >= 0 && python_level(level) >= threshold;
}

// Whether this thread holds the interpreter lock now. A thread without a Python thread state
// (every worker) cannot; asking that first also keeps PyGILState_Check's "always true" answer,
// given when it cannot tell, from sending a worker into the interpreter.
bool holds_gil() { return PyGILState_GetThisThreadState() != nullptr && PyGILState_Check() != 0; }

// Source paths as compiled are absolute; Python sees them from the source root ("src/...").
const char* short_path(const char* path) {
  const std::string_view view(path);
  const auto at = view.rfind("/src/");
  return at == std::string_view::npos ? path : path + at + 1;
}

const std::string& current_thread_name() {
  thread_local const std::string name = [] {
    char buffer[16] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return std::string();
    return std::string(buffer);
  }();
  return name;
}

// Keeps an exception that the interrupted Python code had already set out of the way of the
// bridge's own calls, and puts it back afterwards.
class ErrorStash {
 public:
  ErrorStash() { PyErr_Fetch(&type_, &value_, &traceback_); }
  ~ErrorStash() {
    PyErr_Clear();
    PyErr_Restore(type_, value_, traceback_);
  }
  ErrorStash(const ErrorStash&) = delete;
  ErrorStash& operator=(const ErrorStash&) = delete;

 private:
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

struct Target {
  explicit Target(std::string_view name) : target(name) {
    for (size_t i = 0; i < name.size(); ++i) {
      if (name.compare(i, 2, "::") == 0) {
        logger_name += '.';
        ++i;
      } else {
        logger_name += name[i];
      }
    }
  }
  std::string target;
  std::string logger_name;
  std::atomic<int> threshold{kUnknown};
  // Written once, with the interpreter lock held, before threshold leaves kLookingUp; never
  // released, since records may arrive until the process ends.
  PyObject* logger = nullptr;
};

struct Queued {
  Target* target;
  Level level;
  std::string message;
  const char* file;
  uint_least32_t line;
  unsigned long thread_id;
  std::string thread_name;  ///< the system's name of the thread
  bool python_thread;       ///< the thread is known to Python (it has a thread state)

  /// What the record holds in memory, counted against kQueueBytes.
  size_t weight() const { return sizeof(Queued) + message.capacity() + thread_name.capacity(); }
};

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// The scheduling of the importing thread. The bridge thread starts lazily on whichever worker
// logs first, and would otherwise inherit that worker's real-time priority and processor.
struct Scheduling {
  cpu_set_t affinity{};
  bool has_affinity = false;
  int policy = SCHED_OTHER;
  sched_param param{};
  bool has_policy = false;
  std::optional<int> nice;

  static Scheduling of_this_thread() {
    Scheduling s;
    s.has_affinity = pthread_getaffinity_np(pthread_self(), sizeof s.affinity, &s.affinity) == 0;
    s.has_policy = pthread_getschedparam(pthread_self(), &s.policy, &s.param) == 0;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);  // on Linux: the calling thread
    if (!(nice == -1 && errno != 0)) s.nice = nice;
    return s;
  }

  void apply_to_this_thread() const {
    // Failures leave the inherited setting; delivery works either way.
    if (has_policy) (void)pthread_setschedparam(pthread_self(), policy, &param);
    if (has_affinity) (void)pthread_setaffinity_np(pthread_self(), sizeof affinity, &affinity);
    if (nice) (void)setpriority(PRIO_PROCESS, 0, *nice);
  }
};

class Bridge final : public base::log::Sink {
 public:
  Bridge(PyRef get_logger, PyRef threading, Scheduling scheduling)
      : get_logger_(std::move(get_logger)), threading_(std::move(threading)), scheduling_(scheduling) {
    active_ = PyUnicode_InternFromString("_active");
    name_ = PyUnicode_InternFromString("name");
    make_record_ = PyUnicode_InternFromString("makeRecord");
    handle_ = PyUnicode_InternFromString("handle");
    is_enabled_for_ = PyUnicode_InternFromString("isEnabledFor");
    thread_ = PyUnicode_InternFromString("thread");
    thread_name_ = PyUnicode_InternFromString("threadName");
    // Looked up now, so that the notice, made with mutex_ held, takes no second lock.
    notice_target_ = target_of(kThreadUtilTarget);
  }

  bool ready() const {
    return make_record_ && handle_ && is_enabled_for_ && thread_ && thread_name_ && active_ && name_;
  }

  bool enabled(Level level, std::string_view target) override {
    if (closed_.load(std::memory_order_relaxed)) return false;
    const int threshold = target_of(target)->threshold.load(std::memory_order_acquire);
    // Until the logger is looked up, let the record through; whoever delivers it filters it.
    return threshold == kUnknown || threshold == kLookingUp || passes(threshold, level);
  }

  void log(base::log::Record record) override {
    if (closed_.load(std::memory_order_relaxed)) return;
    Target* target = target_of(record.target);
    const int threshold = target->threshold.load(std::memory_order_acquire);
    if (threshold >= kOff && !passes(threshold, record.level)) return;
    if (holds_gil() && deliver_now(*target, record)) return;
    enqueue(Queued{target, record.level, std::move(record.message), record.location.file_name(),
                   record.location.line(), static_cast<unsigned long>(pthread_self()),
                   current_thread_name(), PyGILState_GetThisThreadState() != nullptr});
  }

  // fork(): the child has only the forking thread, so the bridge thread stays behind in the
  // parent with the records it had still to deliver (they are the parent's). The locks are held
  // across the fork so that the queue and the target table are whole in the child, where the
  // locks and condition variables are then made anew and a bridge thread of its own starts with
  // the child's first queued record. Neither lock is ever held while waiting for the interpreter
  // lock, so the forking thread (which holds it) waits here only briefly.
  void before_fork() {
    mutex_.lock();
    targets_mutex_.lock();
  }

  void after_fork_in_parent() {
    targets_mutex_.unlock();
    mutex_.unlock();
  }

  void after_fork_in_child() {
    ::new (static_cast<void*>(&targets_mutex_)) std::mutex();
    ::new (static_cast<void*>(&mutex_)) std::mutex();
    ::new (static_cast<void*>(&queue_cv_)) std::condition_variable();
    // A std::thread of a thread that is not in this process may be neither joined nor
    // destroyed; a fresh object in its place forgets it.
    if (worker_.joinable()) ::new (static_cast<void*>(&worker_)) std::thread();
    queue_.clear();
    held_bytes_ = 0;
    dropped_ = 0;
    worker_started_ = false;
    worker_alive_ = false;
  }

  // Delivers what is queued and ends the bridge thread; later records are dropped. Runs at
  // interpreter exit on the exiting thread, with the interpreter lock held.
  void shut_down() {
    std::thread worker;
    {
      std::lock_guard lock(mutex_);
      closed_.store(true, std::memory_order_relaxed);
      stopping_ = true;
      worker = std::move(worker_);
    }
    queue_cv_.notify_all();
    if (worker.joinable()) {
      if (worker.get_id() == std::this_thread::get_id()) {
        worker.detach();
      } else {
        GilRelease released;  // the bridge thread needs the lock to deliver what is left
        worker.join();
      }
    }
  }

 private:
  Target* target_of(std::string_view name) {
    // A thread asks for the same few targets over and over (one per request on a busy
    // connection): the last one it was given is kept, tagged with this bridge's generation, as
    // targets live as long as their bridge.
    struct Last {
      uint64_t generation = 0;
      Target* target = nullptr;
    };
    thread_local Last last;
    if (last.generation == generation_ && last.target->target == name) return last.target;
    Target* found = look_up_target(name);
    last = Last{generation_, found};
    return found;
  }

  Target* look_up_target(std::string_view name) {
    std::lock_guard lock(targets_mutex_);
    auto found = targets_.find(name);
    if (found == targets_.end()) {
      found = targets_.emplace(std::string(name), std::make_unique<Target>(name)).first;
    }
    return found->second.get();
  }

  // Finds the logger of `name` and the most verbose level it has enabled (GIL held).
  std::pair<PyRef, int> look_up(const std::string& name) {
    PyRef py_name = PyRef::steal(
        PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    if (!py_name) {
      PyErr_Clear();
      return {PyRef(), kOff};
    }
    PyRef logger = PyRef::steal(PyObject_CallOneArg(get_logger_.get(), py_name.get()));
    if (!logger) {
      PyErr_Clear();
      return {PyRef(), kOff};
    }
    for (const int level : {5, 10, 20, 30, 40}) {
      PyRef number = PyRef::steal(PyLong_FromLong(level));
      PyRef answer;
      if (number) {
        PyObject* args[] = {logger.get(), number.get()};
        answer = PyRef::steal(PyObject_VectorcallMethod(
            is_enabled_for_, args, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
      }
      const int enabled = answer ? PyObject_IsTrue(answer.get()) : -1;
      if (enabled < 0) PyErr_Clear();  // a failing logger counts as not enabled at that level
      if (enabled == 1) return {std::move(logger), level};
    }
    return {std::move(logger), kOff};
  }

  // The target's logger and threshold, looking them up on first use (GIL held). Gives kLookingUp
  // while another thread is in the middle of the same lookup.
  std::pair<PyObject*, int> resolve(Target& target) {
    int threshold = target.threshold.load(std::memory_order_acquire);
    if (threshold == kUnknown &&
        target.threshold.compare_exchange_strong(threshold, kLookingUp,
                                                 std::memory_order_acq_rel)) {
      auto [logger, found] = look_up(target.logger_name);
      target.logger = logger.release();
      target.threshold.store(found, std::memory_order_release);
      return {target.logger, found};
    }
    if (threshold == kUnknown || threshold == kLookingUp) return {nullptr, kLookingUp};
    return {target.logger, threshold};
  }

  // The name `threading` gives the live Python thread `id` ("MainThread" for the main thread,
  // whose system name is the program's), or nothing (GIL held). The emitting thread had let go
  // of the interpreter lock (a blocking call), so its record was queued like a worker's.
  PyRef python_thread_name(PyObject* id) {
    PyRef active = PyRef::steal(PyObject_GetAttr(threading_.get(), active_));
    PyObject* thread = nullptr;  // borrowed
    if (active && PyDict_Check(active.get())) thread = PyDict_GetItemWithError(active.get(), id);
    PyRef name = thread ? PyRef::steal(PyObject_GetAttr(thread, name_)) : PyRef();
    if (name && !PyUnicode_Check(name.get())) name = PyRef();
    PyErr_Clear();
    return name;
  }

  // makeRecord(name, level, fn, lno, msg, None, None), then handle(record). The message goes in
  // as finished text with no arguments, so a '%' in it is never taken for a format. A failing
  // call drops the record; it is never retried.
  void deliver(PyObject* logger, const Target& target, Level level, const std::string& message,
               const char* file, uint_least32_t line, const Queued* from_thread) {
    if (logger == nullptr) return;
    PyRef name = PyRef::steal(PyUnicode_FromStringAndSize(
        target.logger_name.data(), static_cast<Py_ssize_t>(target.logger_name.size())));
    PyRef number = PyRef::steal(PyLong_FromLong(python_level(level)));
    PyRef path = PyRef::steal(PyUnicode_DecodeFSDefault(short_path(file)));
    PyRef line_number = PyRef::steal(PyLong_FromUnsignedLong(line));
    PyRef text = PyRef::steal(
        PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    if (!name || !number || !path || !line_number || !text) {
      PyErr_Clear();
      return;
    }
    PyObject* make_args[] = {logger,           name.get(), number.get(), path.get(),
                             line_number.get(), text.get(), Py_None,      Py_None};
    PyRef record = PyRef::steal(PyObject_VectorcallMethod(
        make_record_, make_args, 8 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    if (!record) {
      PyErr_Clear();
      return;
    }
    if (from_thread != nullptr) {
      // The record is made on the bridge thread; it belongs to the thread that emitted it.
      PyRef id = PyRef::steal(PyLong_FromUnsignedLong(from_thread->thread_id));
      PyRef thread_name;
      if (from_thread->python_thread && id) thread_name = python_thread_name(id.get());
      if (!thread_name) {
        thread_name = PyRef::steal(PyUnicode_DecodeUTF8(
            from_thread->thread_name.data(), static_cast<Py_ssize_t>(from_thread->thread_name.size()),
            "replace"));
      }
      if (!id || !thread_name || PyObject_SetAttr(record.get(), thread_, id.get()) != 0 ||
          PyObject_SetAttr(record.get(), thread_name_, thread_name.get()) != 0) {
        PyErr_Clear();
        return;
      }
    }
    PyObject* handle_args[] = {logger, record.get()};
    PyRef done = PyRef::steal(PyObject_VectorcallMethod(
        handle_, handle_args, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    if (!done) PyErr_Clear();
  }

  // Delivers a record on the emitting thread, which holds the interpreter lock. False when the
  // target is being looked up by another thread: the record is then queued instead.
  bool deliver_now(Target& target, const base::log::Record& record) {
    ErrorStash stash;
    const auto [logger, threshold] = resolve(target);
    if (threshold == kLookingUp) return false;
    if (passes(threshold, record.level)) {
      deliver(logger, target, record.level, record.message, record.location.file_name(),
              record.location.line(), nullptr);
    }
    return true;
  }

  void deliver_queued(const Queued& queued) {
    auto [logger, threshold] = resolve(*queued.target);
    PyRef own_logger;
    if (threshold == kLookingUp) {
      // Another thread is in the middle of the lookup and has let go of the interpreter lock;
      // look up again for this record rather than wait for it.
      auto [found_logger, found] = look_up(queued.target->logger_name);
      own_logger = std::move(found_logger);
      logger = own_logger.get();
      threshold = found;
    }
    if (passes(threshold, queued.level)) {
      deliver(logger, *queued.target, queued.level, queued.message, queued.file, queued.line,
              &queued);
    }
  }

  // The notice of the records dropped so far, tagged with the thread of the last one dropped
  // (mutex_ held).
  void push_drop_notice_locked() {
    Queued notice{notice_target_,
                  Level::Warn,
                  base::log::cat("Dropped ", dropped_, " log records because the log queue was full"),
                  __FILE__,
                  __LINE__,
                  dropped_thread_id_,
                  dropped_thread_name_,
                  dropped_python_thread_};
    held_bytes_ += notice.weight();
    queue_.push_back(std::move(notice));
    dropped_ = 0;
  }

  void enqueue(Queued queued) {
    {
      std::lock_guard lock(mutex_);
      if (closed_.load(std::memory_order_relaxed)) return;
      if (!worker_started_) start_worker_locked();
      const size_t weight = queued.weight();
      if (!worker_alive_ || queue_.size() >= kQueueCapacity || held_bytes_ + weight > kQueueBytes) {
        ++dropped_;
        dropped_thread_id_ = queued.thread_id;
        dropped_thread_name_ = std::move(queued.thread_name);
        dropped_python_thread_ = queued.python_thread;
        return;
      }
      // May go one past the bounds, so the notice always precedes the next record.
      if (dropped_ > 0) push_drop_notice_locked();
      held_bytes_ += weight;
      queue_.push_back(std::move(queued));
    }
    queue_cv_.notify_one();
  }

  void start_worker_locked() {
    worker_started_ = true;
    try {
      worker_ = std::thread([this] { run(); });
      worker_alive_ = true;
    } catch (const std::system_error&) {
      // No thread: records from workers are counted as dropped and never delivered.
    }
  }

  void run() {
    pthread_setname_np(pthread_self(), kBridgeThreadName);
    scheduling_.apply_to_this_thread();
    const PyGILState_STATE gil = PyGILState_Ensure();
    PyThreadState* saved = PyEval_SaveThread();
    std::deque<Queued> batch;
    size_t batch_bytes = 0;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        // The records of the last batch are gone now; their room is free again.
        held_bytes_ -= batch_bytes;
        // A flood that ends leaves no next record to carry the notice, so the queue running
        // empty sends it.
        if (queue_.empty() && dropped_ > 0 && !stopping_) push_drop_notice_locked();
        queue_cv_.wait(lock, [&] { return !queue_.empty() || stopping_; });
        if (queue_.empty()) break;
        batch.swap(queue_);
        batch_bytes = 0;
        for (const Queued& queued : batch) batch_bytes += queued.weight();
      }
      // Never hold the queue's mutex while taking the interpreter lock: a Python thread that
      // logs holds the interpreter lock and wants the mutex.
      PyEval_RestoreThread(saved);
      for (const Queued& queued : batch) {
        try {
          deliver_queued(queued);
        } catch (abi::__forced_unwind&) {
          throw;  // the interpreter is ending this thread
        } catch (const std::exception&) {
          PyErr_Clear();  // out of memory while building one record: drop it, go on
        }
      }
      batch.clear();
      saved = PyEval_SaveThread();
    }
    PyEval_RestoreThread(saved);
    PyGILState_Release(gil);
    {
      std::lock_guard lock(mutex_);
      worker_alive_ = false;
    }
  }

  PyRef get_logger_;
  PyRef threading_;  // the `threading` module, for the names of Python's threads
  Scheduling scheduling_;
  // Interned attribute names, kept for the life of the process.
  PyObject* make_record_ = nullptr;
  PyObject* handle_ = nullptr;
  PyObject* is_enabled_for_ = nullptr;
  PyObject* thread_ = nullptr;
  PyObject* thread_name_ = nullptr;
  PyObject* active_ = nullptr;
  PyObject* name_ = nullptr;

  // Taken after mutex_ when both are held (only across a fork).
  std::mutex targets_mutex_;
  std::unordered_map<std::string, std::unique_ptr<Target>, StringHash, std::equal_to<>> targets_;
  Target* notice_target_ = nullptr;  // kThreadUtilTarget's, for the drop notice
  // Tells this bridge's targets from those of one that stood before it (never 0).
  static inline std::atomic<uint64_t> generations_{0};
  const uint64_t generation_ = generations_.fetch_add(1, std::memory_order_relaxed) + 1;

  std::atomic<bool> closed_{false};
  std::mutex mutex_;  // guards everything below
  std::condition_variable queue_cv_;
  std::deque<Queued> queue_;
  uint64_t dropped_ = 0;    // records dropped since the last notice
  unsigned long dropped_thread_id_ = 0;  // the thread of the last record dropped
  std::string dropped_thread_name_;
  bool dropped_python_thread_ = false;
  size_t held_bytes_ = 0;   // weight of the records queued or being delivered
  bool worker_started_ = false;
  bool worker_alive_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

// Process-wide and never destroyed: workers may log until the process ends.
std::atomic<Bridge*> g_bridge{nullptr};

PyObject* shut_down_at_exit(PyObject*, PyObject*) {
  if (Bridge* bridge = g_bridge.load(std::memory_order_acquire)) {
    try {
      bridge->shut_down();
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (const std::exception& e) {
      PyErr_SetString(PyExc_RuntimeError, e.what());
      return nullptr;
    }
  }
  Py_RETURN_NONE;
}

void bridge_before_fork() {
  if (Bridge* bridge = g_bridge.load(std::memory_order_acquire)) bridge->before_fork();
}
void bridge_after_fork_in_parent() {
  if (Bridge* bridge = g_bridge.load(std::memory_order_acquire)) bridge->after_fork_in_parent();
}
void bridge_after_fork_in_child() {
  if (Bridge* bridge = g_bridge.load(std::memory_order_acquire)) bridge->after_fork_in_child();
}

PyMethodDef kShutDownDef{"_kestrow_log_bridge_shutdown", &shut_down_at_exit, METH_NOARGS,
                         "Delivers the queued log records of _kestrow_core and stops its bridge "
                         "thread."};

}  // namespace

bool install_log_bridge(PyObject* logging_module) {
  if (base::log::sink() != nullptr) {
    PyErr_SetString(PyExc_OSError, kLoggingAlreadyInitialized);
    return false;
  }
  PyRef get_logger = PyRef::steal(PyObject_GetAttrString(logging_module, "getLogger"));
  if (!get_logger) return false;
  PyRef threading = PyRef::steal(PyImport_ImportModule("threading"));
  if (!threading) return false;
  auto bridge = std::make_unique<Bridge>(std::move(get_logger), std::move(threading),
                                         Scheduling::of_this_thread());
  if (!bridge->ready()) return false;
  PyRef atexit = PyRef::steal(PyImport_ImportModule("atexit"));
  if (!atexit) return false;
  PyRef hook = PyRef::steal(PyCFunction_New(&kShutDownDef, nullptr));
  if (!hook) return false;
  PyRef registered = PyRef::steal(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
  if (!registered) return false;
  // The exit hook finds no bridge until this point, so a failure above leaves nothing behind.
  if (!base::log::set_sink(bridge.get())) {
    PyErr_SetString(PyExc_OSError, kLoggingAlreadyInitialized);
    return false;
  }
  g_bridge.store(bridge.release(), std::memory_order_release);
  // Registered once: a second installation fails above.
  (void)pthread_atfork(&bridge_before_fork, &bridge_after_fork_in_parent, &bridge_after_fork_in_child);
  base::log::set_max_level(Level::Debug);
  return true;
}

}  // namespace kestrow::bind
