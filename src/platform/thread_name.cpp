#include "platform/thread_name.h"

#include <pthread.h>

#include <cstring>

namespace vorlane::platform {
namespace {

// How much of `name` fits the kernel's limit, ending at the start of a UTF-8 character.
std::size_t fittingLength(std::string_view name) {
  if (name.size() <= kThreadNameMax) return name.size();
  std::size_t end = kThreadNameMax;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return end;
}

}  // namespace

void nameThisThread(const char* name) {
  // The kernel refuses a name over its limit outright (ERANGE), keeping the old one.
  // Cut on the stack: a device's I/O thread names itself too.
  const std::string_view whole(name);
  char fitting[kThreadNameMax + 1] = {};
  std::memcpy(fitting, whole.data(), fittingLength(whole));
  pthread_setname_np(pthread_self(), fitting);
}

std::string thisThreadName() {
  char name[kThreadNameMax + 1] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

std::string threadNameForLabel(std::string_view label) {
  // Not cut here: `nameThisThread` cuts whatever it is given.
  const std::size_t dot = label.rfind('.');
  return "vl-" + std::string(dot == std::string_view::npos ? label : label.substr(dot + 1));
}

}  // namespace vorlane::platform
