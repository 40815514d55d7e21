#include "platform/thread_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/dispatch.h"
#include "platform/net/io_queue.h"

using namespace vorlane::platform;

namespace {

// The calling thread's name as the kernel reports it to the system's tools.
std::string kernelThreadName() {
  std::ifstream comm("/proc/self/task/" + std::to_string(gettid()) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The name of the thread that runs a queue's work, read on that thread.
using QueueThreadName = std::function<std::string(const std::string& label)>;

std::string dispatchQueueThreadName(const std::string& label) {
  auto queue = DispatchQueue::create(label);
  std::string name;
  queue->sync([&] { name = kernelThreadName(); });
  return name;
}

std::string ioQueueThreadName(const std::string& label) {
  net::IoQueue queue(label);
  std::string name;
  queue.sync([&] { name = kernelThreadName(); });
  return name;
}

struct LabelCase {
  const char* label;
  const char* threadName;
};

const LabelCase kLabelCases[] = {
    {"com.quessa.agent.supervisor", "vl-supervisor"},
    {"com.quessa.agent.control", "vl-control"},
    {"vorlane.url-socket", "vl-url-socket"},
    {"plain", "vl-plain"},
    // Longer than the kernel keeps: cut to 15 bytes, not refused (the thread would
    // otherwise keep the process's name).
    {"com.quessa.agent.a-rather-long-role", "vl-a-rather-lon"},
    {"trailing.", "vl-"},
};

TEST(ThreadName, EveryQueueThreadIsNamedFromItsLabel) {
  const std::pair<const char*, QueueThreadName> kinds[] = {{"dispatch queue", dispatchQueueThreadName},
                                                           {"I/O queue", ioQueueThreadName}};
  for (const auto& [kind, threadName] : kinds) {
    for (const auto& c : kLabelCases) {
      EXPECT_EQ(threadName(c.label), c.threadName) << kind << " labelled " << c.label;
    }
  }
}

struct NameCase {
  const char* given;
  const char* kept;
};

const NameCase kNameCases[] = {
    {"vl-device-io", "vl-device-io"},
    {"exactly15bytes!", "exactly15bytes!"},
    {"sixteen-bytes-xx", "sixteen-bytes-x"},
    {"a-name-far-longer-than-the-kernel-keeps", "a-name-far-long"},
    // The cut never splits a character: "é" would straddle the 15th byte.
    {"vl-x\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "vl-x\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
};

TEST(ThreadName, ANameIsKeptOrCutToTheKernelsLimit) {
  for (const auto& c : kNameCases) {
    std::string kernel;
    std::string own;
    std::thread([&] {
      nameThisThread(c.given);
      kernel = kernelThreadName();
      own = thisThreadName();
    }).join();
    EXPECT_EQ(kernel, c.kept) << c.given;
    EXPECT_EQ(own, c.kept) << c.given;
  }
}

}  // namespace
