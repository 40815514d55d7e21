#include "app/process_entry.h"

#include <cstdio>

namespace vorlane::app {

int runProcess(int, char**) {
  std::puts("Vorlane");
  return 0;
}

}  // namespace vorlane::app
