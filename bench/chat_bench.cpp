// How fast a chat turn turns the assistant's stream into events, and how long a text delta
// waits between the assistant writing it and the page's event sink getting it.
//
// The same binary is the fake assistant: started with CHAT_BENCH_FAKE=<deltas>:<pace µs> in
// its environment, it writes that many text-delta lines, each carrying the steady-clock time
// at which it was written (one system-wide clock, so both processes can compare), then a
// result line.
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "chat/child.h"
#include "chat/runner.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using tamblet::json;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

void write_all(const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    const ssize_t n = ::write(1, s.data() + off, s.size() - off);
    if (n <= 0) std::exit(1);
    off += static_cast<std::size_t>(n);
  }
}

// The fake: one write per line, so that the stamp is the moment the line enters the pipe.
int run_fake(const char* plan) {
  long deltas = 0, pace_us = 0;
  if (std::sscanf(plan, "%ld:%ld", &deltas, &pace_us) != 2) return 2;
  const std::string head =
      R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,)"
      R"("delta":{"type":"text_delta","text":")";
  const std::string tail = R"( a piece of the reply, as long as a typical delta"}}})"
                           "\n";
  std::string line;
  auto next = Clock::now();
  for (long i = 0; i < deltas; ++i) {
    if (pace_us > 0) {
      next += std::chrono::microseconds(pace_us);
      while (Clock::now() < next) {
      }
    }
    line = head + std::to_string(now_ns()) + tail;
    write_all(line);
  }
  write_all(R"({"type":"result","result":"done","session_id":"bench"})"
            "\n");
  return 0;
}

std::int64_t stamp_of(std::string_view text) {
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    v = v * 10 + (c - '0');
  }
  return v;
}

struct Run {
  double seconds = 0;
  std::size_t events = 0;
  std::vector<std::int64_t> delays_ns;
};

double percentile(std::vector<std::int64_t> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1)));
  return static_cast<double>(v[i]);
}

std::string self_path() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) std::exit(1);
  return std::string(buf, static_cast<std::size_t>(n));
}

// One whole turn through run_chat, the sink recording each text event's delay.
Run through_run_chat(long deltas, long pace_us, bool serialize, const fs::path& tmp) {
  const std::string plan = std::to_string(deltas) + ":" + std::to_string(pace_us);
  ::setenv("CHAT_BENCH_FAKE", plan.c_str(), 1);
  const std::string exe = self_path();
  Run run;
  run.delays_ns.reserve(static_cast<std::size_t>(deltas));
  tamblet::Services io;
  std::size_t bytes = 0;
  io.emit = [&](const std::string&, const json& payload) -> std::optional<std::string> {
    const std::int64_t at = now_ns();
    // The real bridge turns every payload into JSON text for the page.
    if (serialize) bytes += payload.dump().size();
    if (payload["type"] == "text") {
      ++run.events;
      run.delays_ns.push_back(at - stamp_of(payload["text"].get_ref<const std::string&>()));
    }
    return std::nullopt;
  };
  const auto env = [&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "CLAUDE_BIN") return exe;
    if (std::string_view(name) == "TMPDIR") return tmp.string();
    return std::nullopt;
  };
  tamblet::chat::ChatRequest req;
  req.message = "bench";
  req.doc = "# Bench\n";
  req.model = "sonnet";
  req.effort = "high";
  const auto start = Clock::now();
  tamblet::chat::run_chat(req, io, env);
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::unsetenv("CHAT_BENCH_FAKE");
  if (bytes == 1) std::puts("");  // keeps the serialization from being optimized away
  return run;
}

// The reference: the same child read line by line, with no JSON and no events.
Run lines_only(long deltas, const fs::path& tmp) {
  const std::string plan = std::to_string(deltas) + ":0";
  ::setenv("CHAT_BENCH_FAKE", plan.c_str(), 1);
  Run run;
  run.delays_ns.reserve(static_cast<std::size_t>(deltas));
  const auto start = Clock::now();
  auto started = tamblet::chat::start_child(self_path(), {}, tmp.string());
  if (!std::holds_alternative<tamblet::chat::Child>(started)) std::exit(1);
  auto& child = std::get<tamblet::chat::Child>(started);
  const std::string_view marker = R"("text":")";
  child.read_lines([&](std::string_view line) {
    const std::int64_t at = now_ns();
    const std::size_t pos = line.find(marker);
    if (pos == std::string_view::npos) return;
    ++run.events;
    run.delays_ns.push_back(at - stamp_of(line.substr(pos + marker.size())));
  });
  child.finish();
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::unsetenv("CHAT_BENCH_FAKE");
  return run;
}

// The median run of several, by throughput.
template <class F>
Run median_of(int times, F&& f) {
  std::vector<Run> runs;
  for (int i = 0; i < times; ++i) runs.push_back(f());
  std::sort(runs.begin(), runs.end(),
            [](const Run& a, const Run& b) { return a.events / a.seconds < b.events / b.seconds; });
  return runs[runs.size() / 2];
}

// Pads to a width in characters; "µ" takes two bytes but one column.
std::string pad(std::string_view s, std::size_t width) {
  std::size_t chars = 0;
  for (char c : s) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return std::string(s) + std::string(width > chars ? width - chars : 0, ' ');
}

constexpr std::size_t kNameWidth = 48;

void row(const char* name, const Run& r, double reference_rate) {
  const double rate = r.events / r.seconds;
  std::printf("| %s | %9zu | %11.0f | %8.2f | %10.1f | %10.1f |\n", pad(name, kNameWidth).c_str(),
              r.events, rate, reference_rate > 0 ? rate / reference_rate : 1.0,
              percentile(r.delays_ns, 0.5) / 1000.0, percentile(r.delays_ns, 0.99) / 1000.0);
}

}  // namespace

int main() {
  if (const char* plan = std::getenv("CHAT_BENCH_FAKE")) return run_fake(plan);

  const fs::path tmp =
      fs::temp_directory_path() / ("tamblet-chat-bench-" + std::to_string(::getpid()));
  fs::create_directories(tmp);
  constexpr long kDeltas = 100'000;
  constexpr int kRuns = 5;

  through_run_chat(10'000, 0, false, tmp);  // warm the caches and the page cache
  const Run reference = median_of(kRuns, [&] { return lines_only(kDeltas, tmp); });
  const Run burst = median_of(kRuns, [&] { return through_run_chat(kDeltas, 0, false, tmp); });
  const Run burst_json = median_of(kRuns, [&] { return through_run_chat(kDeltas, 0, true, tmp); });
  const Run paced = median_of(kRuns, [&] { return through_run_chat(kDeltas, 10, true, tmp); });

  std::printf(
      "chat turn: %ld text deltas per run, median of %d runs; delay = event time - "
      "line write time\n\n",
      kDeltas, kRuns);
  std::printf("| %s | %9s | %11s | %8s | %s | %s |\n", pad("run", kNameWidth).c_str(), "events",
              "events/s", "vs ref", pad("median µs", 10).c_str(), pad("p99 µs", 10).c_str());
  std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(kNameWidth + 2, '-').c_str(),
              std::string(11, '-').c_str(), std::string(13, '-').c_str(),
              std::string(10, '-').c_str(), std::string(12, '-').c_str(),
              std::string(12, '-').c_str());
  const double ref_rate = reference.events / reference.seconds;
  row("reference: lines read, no JSON, no events", reference, 0);
  row("run_chat, burst, sink records", burst, ref_rate);
  row("run_chat, burst, sink serializes the payload", burst_json, ref_rate);
  row("run_chat, one delta per 10 µs, sink serializes", paced, ref_rate);

  std::error_code ignored;
  fs::remove_all(tmp, ignored);
  return 0;
}
