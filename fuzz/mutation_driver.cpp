// The fuzzing engine of tools/fuzz: runs a target's LLVMFuzzerTestOneInput over its seed inputs,
// then over random mutations of its corpus. The library is built with
// -fsanitize-coverage=trace-pc, so every branch it takes calls __sanitizer_cov_trace_pc below;
// an input that reaches a new branch pair (or a known one a new number of times, in AFL's
// buckets) joins the corpus and is mutated further. (libFuzzer would do the same and more, but
// the clang at hand cannot build this C++20 code against the system's standard library.)
//
//   <target> [-runs=N] [-max_len=N] [-seed=N] [-max_total_time=S] DIR_OR_FILE...
//
// A file argument runs that one input (to replay a finding). When a sanitizer or a failed check
// ends the run, the input at fault is written to ./crash-<target>-<pid> first.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#if __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#define KESTROW_HAVE_SANITIZER_API 1
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

// Hit counts of branch pairs (the previous and the current branch, hashed) for one run, and the
// bucketed counts any run has reached so far.
constexpr size_t kMapSize = size_t{1} << 16;
uint8_t g_hits[kMapSize];
uint8_t g_seen[kMapSize];
// The places hit in this run, so that only they are looked at afterwards.
uint32_t g_touched[kMapSize];
size_t g_touched_count = 0;
uintptr_t g_previous = 0;

}  // namespace

// Called on every branch the library takes: kept free of sanitizer checks, which would cost
// more than the rest of the run.
extern "C" __attribute__((no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
  uintptr_t pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  pc = (pc ^ (pc >> 16)) * 0x9E3779B1u;
  const size_t at = (pc ^ g_previous) & (kMapSize - 1);
  const uint8_t hits = g_hits[at];
  if (hits == 0) g_touched[g_touched_count++] = static_cast<uint32_t>(at);
  if (hits != 255) g_hits[at] = static_cast<uint8_t>(hits + 1);
  g_previous = pc >> 1;
}

namespace {

// AFL's buckets: 1, 2, 3, 4-7, 8-15, 16-31, 32-127, 128+ hits.
uint8_t bucket(uint8_t hits) {
  if (hits <= 3) return hits == 0 ? 0 : static_cast<uint8_t>(1u << (hits - 1));
  if (hits < 8) return 8;
  if (hits < 16) return 16;
  if (hits < 32) return 32;
  if (hits < 128) return 64;
  return 128;
}

/// Folds the last run's hits into the seen map and clears them; whether anything was new.
bool take_coverage() {
  bool fresh = false;
  for (size_t k = 0; k < g_touched_count; ++k) {
    const uint32_t i = g_touched[k];
    const uint8_t b = bucket(g_hits[i]);
    if ((g_seen[i] | b) != g_seen[i]) {
      g_seen[i] |= b;
      fresh = true;
    }
    g_hits[i] = 0;
  }
  g_touched_count = 0;
  g_previous = 0;
  return fresh;
}

size_t edges_seen() {
  size_t n = 0;
  for (uint8_t b : g_seen) n += b != 0;
  return n;
}

// The input being run, kept where the death handlers can write it out.
const Bytes* g_current = nullptr;
const char* g_name = "target";

void save_current() {
  if (g_current == nullptr) return;
  char path[256];
  std::snprintf(path, sizeof path, "crash-%s-%ld", g_name, static_cast<long>(getpid()));
  if (FILE* f = std::fopen(path, "wb")) {
    std::fwrite(g_current->data(), 1, g_current->size(), f);
    std::fclose(f);
    std::fprintf(stderr, "input written to %s (%zu bytes)\n", path, g_current->size());
  }
}

void on_abort(int sig) {
  save_current();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// splitmix64: small, fast and reproducible from -seed.
struct Rng {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }
};

// Bytes and tokens that matter to line-oriented JSON: structure, escapes, number forms, line
// ends, UTF-8 lead and continuation bytes, surrogate escapes.
constexpr std::string_view kTokens[] = {
    "{", "}", "[", "]", "\"", ":", ",", "\\", "\r\n", "\r", "\n", " ", "0", "-", "1e400", "-0",
    "1.5e-7", "18446744073709551616", "-9223372036854775809", "4294967296", "null", "true",
    "false", "\\u0000", "\\ud800", "\\udc00", "\\ud83d\\ude00", "\\n", "\xc3\xa9", "\xe2\x80\xa8",
    "\xf0\x9f\x98\x80", "\xed\xa0\x80", "\xc0\x80", "\xff", "\x80", "\"ErrorID\":", "\"SequenceID\":",
    "\"Command\":", "\"Instruction\":", "\"Communication\":", "\"FRC_Terminate\"", "\"FRC_SystemFault\"",
};

void mutate(Bytes& b, const std::vector<Bytes>& seeds, Rng& rng, size_t max_len) {
  const size_t steps = 1 + rng.below(6);
  for (size_t s = 0; s < steps; ++s) {
    switch (rng.below(9)) {
      case 0:  // flip a bit
        if (!b.empty()) b[rng.below(b.size())] ^= static_cast<uint8_t>(1u << rng.below(8));
        break;
      case 1:  // any byte
        if (!b.empty()) b[rng.below(b.size())] = static_cast<uint8_t>(rng.next());
        break;
      case 2: {  // insert a token
        const std::string_view t = kTokens[rng.below(std::size(kTokens))];
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(rng.below(b.size() + 1)), t.begin(), t.end());
        break;
      }
      case 3: {  // overwrite with a token
        const std::string_view t = kTokens[rng.below(std::size(kTokens))];
        if (b.size() >= t.size()) std::copy(t.begin(), t.end(), b.begin() + static_cast<std::ptrdiff_t>(rng.below(b.size() - t.size() + 1)));
        break;
      }
      case 4: {  // delete a range
        if (b.empty()) break;
        const size_t at = rng.below(b.size());
        const size_t n = 1 + rng.below(std::min<size_t>(16, b.size() - at));
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
        break;
      }
      case 5: {  // repeat a range (deep nesting, long strings)
        if (b.empty()) break;
        const size_t at = rng.below(b.size());
        const size_t n = 1 + rng.below(std::min<size_t>(32, b.size() - at));
        const Bytes piece(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
        const size_t times = 1 + rng.below(rng.below(4) == 0 ? 256 : 8);
        for (size_t i = 0; i < times && b.size() + piece.size() <= max_len; ++i) {
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), piece.begin(), piece.end());
        }
        break;
      }
      case 6: {  // splice in part of another seed
        const Bytes& other = seeds[rng.below(seeds.size())];
        if (other.empty()) break;
        const size_t from = rng.below(other.size());
        const size_t n = 1 + rng.below(other.size() - from);
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(rng.below(b.size() + 1)), other.begin() + static_cast<std::ptrdiff_t>(from),
                 other.begin() + static_cast<std::ptrdiff_t>(from + n));
        break;
      }
      case 7:  // cut the end off
        if (!b.empty()) b.resize(rng.below(b.size()));
        break;
      case 8: {  // a digit run changed: numbers at their limits
        if (b.empty()) break;
        const size_t at = rng.below(b.size());
        const size_t n = 1 + rng.below(24);
        for (size_t i = 0; i < n; ++i) b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>('0' + rng.below(10)));
        break;
      }
    }
  }
  if (b.size() > max_len) b.resize(max_len);
}

bool read_file(const std::string& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void run(const Bytes& input) {
  g_current = &input;
  LLVMFuzzerTestOneInput(input.data(), input.size());
  g_current = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t runs = 1'000'000;
  size_t max_len = 4096;
  uint64_t seed = 1;
  double max_time = 0;
  std::vector<std::string> paths;
  const std::string self = argv[0];
  static std::string name = self.substr(self.find_last_of('/') + 1);
  g_name = name.c_str();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto number = [&](const char* flag) { return std::strtod(arg.c_str() + std::strlen(flag), nullptr); };
    if (arg.rfind("-runs=", 0) == 0) runs = static_cast<uint64_t>(number("-runs="));
    else if (arg.rfind("-max_len=", 0) == 0) max_len = static_cast<size_t>(number("-max_len="));
    else if (arg.rfind("-seed=", 0) == 0) seed = static_cast<uint64_t>(number("-seed="));
    else if (arg.rfind("-max_total_time=", 0) == 0) max_time = number("-max_total_time=");
    else if (arg.rfind("-", 0) == 0) std::fprintf(stderr, "ignored flag %s\n", arg.c_str());
    else paths.push_back(arg);
  }

#ifdef KESTROW_HAVE_SANITIZER_API
  __sanitizer_set_death_callback(&save_current);
#endif
  std::signal(SIGABRT, &on_abort);
  std::signal(SIGSEGV, &on_abort);

  std::vector<Bytes> seeds;
  bool replay = false;
  for (const std::string& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      Bytes b;
      if (read_file(path, b)) seeds.push_back(std::move(b));
      replay = true;
      continue;
    }
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) continue;
    while (dirent* e = ::readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      Bytes b;
      if (read_file(path + "/" + e->d_name, b)) seeds.push_back(std::move(b));
    }
    ::closedir(dir);
  }
  if (seeds.empty()) seeds.emplace_back();
  take_coverage();  // what static set-up reached
  for (const Bytes& s : seeds) {
    run(s);
    take_coverage();
  }
  if (replay) {
    std::printf("%s: ran %zu input(s)\n", g_name, seeds.size());
    return 0;
  }

  // The corpus: the seeds, then every mutated input that reached something new.
  std::vector<Bytes> corpus = seeds;
  const size_t seeded_edges = edges_seen();
  Rng rng{seed};
  const auto started = std::chrono::steady_clock::now();
  Bytes input;
  uint64_t done = 0;
  for (; done < runs; ++done) {
    // Newer entries are picked more often: they are what coverage grew from last.
    const size_t pick = rng.below(2) == 0 ? corpus.size() - 1 - rng.below(std::min<size_t>(corpus.size(), 64))
                                          : rng.below(corpus.size());
    input = corpus[pick];
    mutate(input, corpus, rng, max_len);
    run(input);
    if (take_coverage()) corpus.push_back(input);
    // Every 1024 inputs: the slowest target runs about a thousand a second under the sanitizers.
    if ((done & 0x3FF) == 0x3FF) {
      const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      if (max_time > 0 && secs >= max_time) { ++done; break; }
    }
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%s: %llu mutated inputs in %.1f s (%.0f/s), branch pairs %zu -> %zu, corpus %zu -> %zu, "
              "no finding\n",
              g_name, static_cast<unsigned long long>(done), secs, secs > 0 ? done / secs : 0.0, seeded_edges,
              edges_seen(), seeds.size(), corpus.size());
  return 0;
}
