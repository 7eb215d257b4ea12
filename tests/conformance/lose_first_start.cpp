// Preloaded into Wine's processes, it ends the first 64-bit Wine process
// that loads it before that process has started, as Wine's loader now and
// then does by itself: the 32-bit parent's CreateProcess then fails with
// ERROR_INTERNAL_ERROR. Only the process that creates the file named by
// GRANTRIGHT_LOSE_START_MARKER ends, so exactly one start is lost.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

__attribute__((constructor)) void LoseFirstStart() {
  const char* marker = std::getenv("GRANTRIGHT_LOSE_START_MARKER");
  if (marker == nullptr) return;
  char exe[4096];
  ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length <= 0) return;
  exe[length] = 0;
  const char* name = std::strrchr(exe, '/');
  if (name == nullptr || std::strncmp(name + 1, "wine64", 6) != 0) return;  // not a 64-bit Wine process
  int fd = open(marker, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) _exit(1);
}

}  // namespace
