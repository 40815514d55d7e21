// Requests per second and latency of the control server over loopback: the health
// probe, and POST /key through the real route to a stand-in supervisor that only
// records the request. When nginx is
// installed, the same client also fetches a static JSON file from an nginx started
// on loopback for this run, as the reference.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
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

struct Fixture {
  Fixture() {
    dir = std::filesystem::temp_directory_path() / ("vorlane-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    pairing = std::make_shared<ControlPairing>(dir / "control-token");
    pairing->save(kToken);
    server = ControlServer::create({.surface = supervisor}, pairing, 0);
    server->start();
    port = server->port();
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
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Latencies of every request of one benchmark run, over all its threads.
class Latencies {
 public:
  void add(double us) {
    std::lock_guard g(mutex_);
    samples_.push_back(us);
  }
  void report(benchmark::State& state) {
    std::lock_guard g(mutex_);
    if (samples_.empty()) return;
    std::sort(samples_.begin(), samples_.end());
    auto at = [&](double q) { return samples_[std::min(samples_.size() - 1, static_cast<size_t>(q * samples_.size()))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p90_us"] = at(0.90);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = samples_.back();
    samples_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<double> samples_;
};

// Resident memory of this process: the server's share must not grow with requests.
double residentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
}

void drive(benchmark::State& state, uint16_t port, const std::string& request) {
  static Latencies latencies;
  if (port == 0) {
    state.SkipWithError("no server");
    return;
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (roundTrip(port, request) == 0) {
      state.SkipWithError("request failed");
      break;
    }
    latencies.add(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    // Every thread has finished its loop when the first one leaves the benchmark.
    latencies.report(state);
    state.counters["rss_kib"] = residentKiB();
  }
}

// Time limits of connections still open at the end: a handful at most, however
// many requests went before.
void reportPending(benchmark::State& state) {
  if (state.thread_index() == 0)
    state.counters["pending_time_limits"] = static_cast<double>(fixture().server->pendingTimeLimits());
}

void BM_ControlHealth(benchmark::State& state) {
  drive(state, fixture().port, "GET /health HTTP/1.1\r\nx-vorlane-control: 1\r\n\r\n");
  reportPending(state);
}
BENCHMARK(BM_ControlHealth)->UseRealTime()->Threads(1)->Threads(4);

void BM_ControlAuthorisedRoute(benchmark::State& state) {
  drive(state, fixture().port,
        "POST /key HTTP/1.1\r\nx-vorlane-control: 1\r\nauthorization: Bearer " + kToken +
            "\r\ncontent-length: 12\r\n\r\n{\"key\":\"Bb\"}");
  reportPending(state);
}
BENCHMARK(BM_ControlAuthorisedRoute)->UseRealTime()->Threads(1)->Threads(4);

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
      if (roundTrip(port, "GET /health.json HTTP/1.1\r\nHost: x\r\n\r\n") > 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    port = 0;
  }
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
};

void BM_NginxStaticJson(benchmark::State& state) {
  static Nginx nginx;
  if (nginx.pid <= 0) {
    state.SkipWithError("nginx not installed: no reference figures");
    return;
  }
  drive(state, nginx.port, "GET /health.json HTTP/1.1\r\nHost: localhost\r\n\r\n");
}
BENCHMARK(BM_NginxStaticJson)->UseRealTime()->Threads(1)->Threads(4);

}  // namespace
