// The RMI codec alone, without sockets or threads: the time and heap allocations of turning a
// request into its line and a reply line into its record, per call. bench/rmi_codec.py builds it
// from the library's sources and runs it.
//
//   rmi_codec [ITERATIONS]   prints one line per case: name, ns per call, allocations per call

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "json/writer.h"
#include "rmi/proto/envelope.h"

using namespace kestrow;
using namespace kestrow::rmi;
using namespace kestrow::rmi::proto;

namespace {

thread_local long g_allocations = 0;

}  // namespace

void* operator new(std::size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

volatile std::size_t g_sink = 0;

template <class F>
void run(const char* name, long iterations, F&& f) {
  for (long i = 0; i < iterations / 10; ++i) f();  // warm caches and the reused buffers
  const long before = g_allocations;
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < iterations; ++i) f();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const double ns = std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(iterations);
  std::printf("%-32s %9.0f ns %7.1f allocations\n", name, ns,
              static_cast<double>(g_allocations - before) / static_cast<double>(iterations));
}

SendPacket motion() {
  instructions::FrcLinearMotion m;
  m.configuration = member_structs::Configuration{1, 1, 1, 1, 0, 0, 0, 0, 0};
  m.position = member_structs::Position{100.5f, -20.25f, 300.0f, 180.0f, 0.0f, 90.0f, 0.0f, 0.0f, 0.0f};
  m.speed = 200;
  m.term_type = instructions::TermType::CNT;
  m.term_value = 50;
  return pack<SendPacket>(m);
}

constexpr std::string_view kStatusReply =
    R"({"Command":"FRC_GetStatus","ErrorID":0,"ServoReady":1,"TPMode":0,"RMIMotionStatus":0,)"
    R"("ProgramStatus":0,"SingleStepMode":0,"NumberUTool":10,"NumberUFrame":9})";
constexpr std::string_view kMotionReply = R"({"Instruction":"FRC_LinearMotion","ErrorID":0,"SequenceID":17})";

}  // namespace

int main(int argc, char** argv) {
  const long iterations = argc > 1 ? std::atol(argv[1]) : 200000;
  uint32_t number = 0;
  const std::function<uint32_t()> next = [&number] { return ++number; };
  const Capabilities caps{5, {}};

  SendPacket m = motion();
  SendPacket status = pack<SendPacket>(commands::FrcGetStatus{});
  run("encode FRC_LinearMotion", iterations, [&] {
    auto r = encode_request(m, caps, next);
    g_sink = g_sink + r.value().line.size();
  });
  run("encode FRC_GetStatus", iterations, [&] {
    auto r = encode_request(status, caps, next);
    g_sink = g_sink + r.value().line.size();
  });
  run("tree FRC_LinearMotion", iterations, [&] {
    const auto& u = std::get<instructions::Instruction>(m);
    g_sink = g_sink + json::write_compact(to_json(u)).size();
  });
  run("decode FRC_GetStatus reply", iterations, [&] {
    auto r = read_reply_line(kStatusReply);
    g_sink = g_sink + r.value().index();
  });
  run("decode FRC_LinearMotion reply", iterations, [&] {
    auto r = read_reply_line(kMotionReply);
    g_sink = g_sink + r.value().index();
  });
  return 0;
}
