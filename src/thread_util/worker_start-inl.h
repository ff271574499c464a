#pragma once
// Template definitions of thread_util/worker_start.h; include that header, not this one.

namespace kestrow::thread_util {

template <class Worker, class LogFailure>
base::Result<StartedWorker<WorkerReport<Worker>>, WorkerStartFailure> start_worker(
    std::string_view name, std::optional<ThreadConfig> config, Worker worker, LogFailure log_set_up_failure) {
  using Report = WorkerReport<Worker>;
  auto [hand_off, handed] = base::bounded_channel<Report>(1, base::Overflow::Refuse);
  auto thread = spawn_named(
      name, std::move(config),
      [worker = std::move(worker), hand_off = std::move(hand_off), log = std::move(log_set_up_failure)]() mutable {
        std::optional<GeneralThreadError> failure;
        if (auto report = worker->set_up(); !report) {
          failure = std::move(report).error();
        } else if (!hand_off.send(std::move(report).value())) {
          failure = GeneralThreadError(ThreadErrorKind::ChannelSend);
        }
        {
          // Nothing more to hand over; after a failed set-up, the closed channel is what the
          // caller sees.
          auto done = std::move(hand_off);
        }
        if (failure) {
          worker.reset();
          log(*failure);
          return;
        }
        worker->run();
      });
  if (!thread) return WorkerStartFailure(std::move(thread).error());
  auto report = handed.recv();
  if (!report) {
    thread.value().detach();
    return WorkerStartFailure(SetUpFailed{});
  }
  return StartedWorker<Report>{std::move(thread).value(), std::move(report).value()};
}

}  // namespace kestrow::thread_util
