// Requests per second and latency of the control server over loopback, one
// connection per request as the companion makes them, at 1, 16 and 64 connections
// at once: the health probe, side by side with nginx (when installed) serving a
// static JSON file from one worker on loopback, and POST /key through the real route
// to a stand-in supervisor that only records the request. The goal: at 16
// connections at least 0.7 of nginx's rate (`vs_nginx`) with `p99_us` under 2000.
// Then a flood of 1 MiB bodies from a client without a token, with the memory it
// costs (`BM_UnpairedBodyFlood`).
//
// Both servers are driven by the same client threads in this process, one blocking
// connection per request read to its end, and measured alike: the client's rate and
// latencies, and the CPU time the serving thread (ours) or the one worker process
// (nginx) spent per answered request (`server_cpu_us`, from the scheduler's own
// account, so it holds up on a busy machine; `cpu_vs_nginx` is ours over nginx's).
// nginx runs with its stock settings but for: one worker, access log off, and
// keepalive_timeout 0 so that it too closes after each answer.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <mutex>
#include <thread>
#include <vector>

#include "control/control_server.h"

namespace {

using vorlane::ControlPairing;
using vorlane::ControlServer;
using vorlane::ControlTarget;
using vorlane::VocalChainState;

const std::string kToken = "Quessa-pairing-token_0123456789abcdef";

// One connection, one request, everything until the server closes. Returns the
// number of bytes answered (0 on failure).
size_t roundTrip(uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  size_t got = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got += static_cast<size_t>(n);
  }
  ::close(fd);
  return got;
}

// Takes every switch and publishes nothing: the figures are the server's own.
class StandInSupervisor : public ControlTarget {
 public:
  void setKey(const std::string&) override { ++requests; }
  void setScale(const std::string&) override { ++requests; }
  void setCorrection(bool) override { ++requests; }
  std::vector<VocalChainState> vocals() const override { return {}; }
  std::vector<std::string> loadedPlugins() const override { return {}; }
  std::atomic<long> requests{0};
};

// CPU time a thread or process has run, in nanoseconds, from the first field of
// its /proc schedstat file; 0 when unreadable.
uint64_t ranNanoseconds(const std::string& schedstat) {
  std::ifstream in(schedstat);
  uint64_t ns = 0;
  in >> ns;
  return ns;
}

// The serving side's CPU time, read when a run starts and when it ends.
struct ServerCpu {
  std::string schedstat;
  uint64_t atStart = 0;
  void start() { atStart = ranNanoseconds(schedstat); }
  // Microseconds per answered request since `start`.
  double perRequest(size_t answered) const {
    if (schedstat.empty() || answered == 0) return 0;
    return static_cast<double>(ranNanoseconds(schedstat) - atStart) / 1000.0 / static_cast<double>(answered);
  }
};

struct Fixture {
  Fixture() {
    dir = std::filesystem::temp_directory_path() / ("vorlane-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    pairing = std::make_shared<ControlPairing>(dir / "control-token");
    pairing->save(kToken);
    server = ControlServer::create({.surface = supervisor}, pairing, 0);
    server->start();
    port = server->port();
    pid_t serving = 0;
    server->queue().sync([&] { serving = static_cast<pid_t>(::syscall(SYS_gettid)); });
    cpu.schedstat = "/proc/self/task/" + std::to_string(serving) + "/schedstat";
  }
  ~Fixture() {
    server.reset();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::shared_ptr<ControlPairing> pairing;
  std::shared_ptr<StandInSupervisor> supervisor = std::make_shared<StandInSupervisor>();
  std::shared_ptr<ControlServer> server;
  uint16_t port = 0;
  ServerCpu cpu;  // the server's own thread
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Every request of one benchmark run, over all its threads: latencies, refusals
// (the server's cap on open connections) and the span they took.
class Requests {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  void add(TimePoint start, TimePoint end, bool answered) {
    std::lock_guard g(mutex_);
    if (first_ == TimePoint{} || start < first_) first_ = start;
    if (end > last_) last_ = end;
    if (!answered) {
      ++refused_;
      return;
    }
    samples_.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  struct Totals {
    double perSecond = 0;  // requests answered per second of the whole run
    size_t answered = 0;
  };
  Totals report(benchmark::State& state) {
    std::lock_guard g(mutex_);
    double perSecond = 0;
    const size_t answered = samples_.size();
    if (!samples_.empty()) {
      std::sort(samples_.begin(), samples_.end());
      auto at = [&](double q) {
        return samples_[std::min(samples_.size() - 1, static_cast<size_t>(q * samples_.size()))];
      };
      const double seconds = std::chrono::duration<double>(last_ - first_).count();
      perSecond = seconds > 0 ? static_cast<double>(samples_.size()) / seconds : 0;
      state.counters["req_per_s"] = perSecond;
      state.counters["p50_us"] = at(0.50);
      state.counters["p99_us"] = at(0.99);
      state.counters["max_us"] = samples_.back();
    }
    state.counters["refused"] = static_cast<double>(refused_);
    samples_.clear();
    refused_ = 0;
    first_ = last_ = {};
    return {perSecond, answered};
  }

 private:
  std::mutex mutex_;
  std::vector<double> samples_;
  size_t refused_ = 0;
  TimePoint first_{}, last_{};
};

// Resident memory of this process: the server's share must not grow with requests.
double residentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
}

// Drives `request` at `port` from every thread of the run; returns the requests
// answered per second (on thread 0, once every thread has finished; else 0).
double drive(benchmark::State& state, uint16_t port, const std::string& request, const ServerCpu& cpu) {
  static Requests requests;
  static std::atomic<int> running{0};
  if (port == 0) {
    state.SkipWithError("no server");
    return 0;
  }
  ++running;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool answered = roundTrip(port, request) > 0;
    requests.add(start, std::chrono::steady_clock::now(), answered);
  }
  --running;
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() != 0) return 0;
  // The other threads may still be recording their last request.
  while (running.load() != 0) std::this_thread::yield();
  state.counters["rss_kib"] = residentKiB();
  const auto totals = requests.report(state);
  state.counters["server_cpu_us"] = cpu.perRequest(totals.answered);
  return totals.perSecond;
}

// Sockets in TIME_WAIT on this machine. Tens of thousands of them slow every new
// connection down, so a run that follows many others would measure less than the
// server: each run starts once the earlier runs' sockets have mostly drained.
size_t socketsInTimeWait() {
  size_t n = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state == "06") ++n;
    }
  }
  return n;
}

void letTimeWaitDrain() {
  constexpr size_t kCalm = 10000;
  // Linux keeps a socket in TIME_WAIT for 60 s.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(65);
  while (socketsInTimeWait() > kCalm && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

// Time limits of connections still open at the end: a handful at most, however
// many requests went before.
void reportPending(benchmark::State& state) {
  if (state.thread_index() == 0)
    state.counters["pending_time_limits"] = static_cast<double>(fixture().server->pendingTimeLimits());
}

// nginx serving a static JSON file on loopback, started once for this run.
struct Nginx {
  Nginx() {
    const char* candidates[] = {"/usr/sbin/nginx", "/usr/bin/nginx"};
    std::string binary;
    for (const char* c : candidates)
      if (::access(c, X_OK) == 0) binary = c;
    if (binary.empty()) return;
    port = freeLoopbackPort();
    dir = std::filesystem::temp_directory_path() / ("vorlane-bench-nginx-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "www");
    std::ofstream(dir / "www" / "health.json") << R"({"ok":true,"app":"Vorlane","paired":true,"authorized":false})";
    std::ofstream(dir / "nginx.conf")
        << "daemon off; worker_processes 1; pid " << (dir / "nginx.pid").string() << "; error_log "
        << (dir / "error.log").string() << ";\n"
        << "events { worker_connections 1024; }\n"
        << "http { access_log off; client_body_temp_path " << dir.string() << "; proxy_temp_path " << dir.string()
        << "; fastcgi_temp_path " << dir.string() << "; uwsgi_temp_path " << dir.string() << "; scgi_temp_path "
        << dir.string() << ";\n"
        << "  server { listen 127.0.0.1:" << port << "; keepalive_timeout 0; root " << (dir / "www").string()
        << "; default_type application/json; } }\n";
    pid = ::fork();
    if (pid == 0) {
      ::execl(binary.c_str(), binary.c_str(), "-q", "-p", dir.c_str(), "-c", (dir / "nginx.conf").c_str(), nullptr);
      ::_exit(127);
    }
    // Wait (up to 5 s) for it to answer.
    for (int i = 0; i < 500; ++i) {
      if (roundTrip(port, "GET /health.json HTTP/1.1\r\nHost: x\r\n\r\n") > 0) {
        // The master's one child is the worker that serves.
        std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        pid_t worker = 0;
        if (children >> worker) cpu.schedstat = "/proc/" + std::to_string(worker) + "/schedstat";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    port = 0;
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;
  ~Nginx() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  static uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
  }
  std::filesystem::path dir;
  pid_t pid = -1;
  uint16_t port = 0;
  ServerCpu cpu;  // the worker process
};

Nginx& nginx() {
  static Nginx n;
  return n;
}

// What nginx answered per second, and its CPU per request, at each number of
// connections, for the ratios.
struct NginxFigures {
  double rate = 0;
  double cpuPerRequest = 0;
};
std::map<int, NginxFigures>& nginxFigures() {
  static std::map<int, NginxFigures> figures;
  return figures;
}

const std::string kHealthRequest = "GET /health HTTP/1.1\r\nx-vorlane-control: 1\r\n\r\n";

// Ours and nginx's take turns at each number of connections (one per thread), each
// run after the sockets of the runs before it have drained: nginx serving a static
// file, then our health probe, which reports its rate as a share of nginx's.
void BM_NginxStaticJson(benchmark::State& state) {
  if (nginx().pid <= 0) {
    state.SkipWithError("nginx not installed: no reference figures");
    return;
  }
  const double rate =
      drive(state, nginx().port, "GET /health.json HTTP/1.1\r\nHost: localhost\r\n\r\n", nginx().cpu);
  if (state.thread_index() == 0) nginxFigures()[state.threads()] = {rate, state.counters["server_cpu_us"]};
}

void BM_ControlHealth(benchmark::State& state) {
  const double rate = drive(state, fixture().port, kHealthRequest, fixture().cpu);
  reportPending(state);
  if (state.thread_index() != 0) return;
  const auto it = nginxFigures().find(state.threads());
  if (it == nginxFigures().end()) return;
  if (it->second.rate > 0) state.counters["vs_nginx"] = rate / it->second.rate;
  if (it->second.cpuPerRequest > 0)
    state.counters["cpu_vs_nginx"] = state.counters["server_cpu_us"] / it->second.cpuPerRequest;
}

void BM_ControlAuthorisedRoute(benchmark::State& state) {
  drive(state, fixture().port,
        "POST /key HTTP/1.1\r\nx-vorlane-control: 1\r\nauthorization: Bearer " + kToken +
            "\r\ncontent-length: 12\r\n\r\n{\"key\":\"Bb\"}",
        fixture().cpu);
  reportPending(state);
}

// A client without a token floods the server: 200 connections, 32 at a time, each
// sending POST /key with a body of 1 MiB and no "authorization". The server must not
// keep those bodies (each is refused by its head alone): the figures are the process's
// resident memory before, at its highest during and after the flood, and the most
// the connections held for their requests at any sample (`held_peak_kib`). The goal:
// `rss_peak_kib` and `rss_after_kib` within a few MiB of `rss_before_kib`.
void BM_UnpairedBodyFlood(benchmark::State& state) {
  constexpr int kConnections = 200;
  constexpr int kAtOnce = 32;
  const std::string body = "{\"key\":\"" + std::string((1 << 20) - 10, 'k') + "\"}";
  const std::string request = "POST /key HTTP/1.1\r\nx-vorlane-control: 1\r\ncontent-length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  auto& f = fixture();
  const double before = residentKiB();
  double peak = before;
  size_t mostHeld = 0;
  std::atomic<int> answered{0};
  for (auto _ : state) {
    std::atomic<int> next{0};
    std::atomic<int> running{kAtOnce};
    std::vector<std::thread> peers;
    for (int t = 0; t < kAtOnce; ++t)
      peers.emplace_back([&] {
        while (next++ < kConnections)
          if (roundTrip(f.port, request) > 0) ++answered;
        --running;
      });
    while (running.load() > 0) {
      peak = std::max(peak, residentKiB());
      mostHeld = std::max(mostHeld, f.server->heldRequestBytes());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (auto& p : peers) p.join();
  }
  state.counters["rss_before_kib"] = before;
  state.counters["rss_peak_kib"] = peak;
  state.counters["rss_after_kib"] = residentKiB();
  state.counters["held_peak_kib"] = static_cast<double>(mostHeld) / 1024.0;
  state.counters["answered"] = static_cast<double>(answered.load());
}

// Each run starts on a calm machine and counts its server's CPU from there.
void startNginxRun(const benchmark::State&) {
  letTimeWaitDrain();
  nginx().cpu.start();
}
void startOurRun(const benchmark::State&) {
  letTimeWaitDrain();
  fixture().cpu.start();
}

void registerRuns() {
  for (int connections : {1, 16, 64}) {
    benchmark::RegisterBenchmark("BM_NginxStaticJson", BM_NginxStaticJson)
        ->UseRealTime()
        ->Threads(connections)
        ->Setup(startNginxRun);
    benchmark::RegisterBenchmark("BM_ControlHealth", BM_ControlHealth)
        ->UseRealTime()
        ->Threads(connections)
        ->Setup(startOurRun);
  }
  for (int connections : {1, 16}) {
    benchmark::RegisterBenchmark("BM_ControlAuthorisedRoute", BM_ControlAuthorisedRoute)
        ->UseRealTime()
        ->Threads(connections)
        ->Setup(startOurRun);
  }
  benchmark::RegisterBenchmark("BM_UnpairedBodyFlood", BM_UnpairedBodyFlood)
      ->UseRealTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond)
      ->Setup(startOurRun);
}

const bool registered = (registerRuns(), true);

}  // namespace
