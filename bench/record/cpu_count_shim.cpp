// Preloaded into a benchmarked process so that it sees the processor count of a machine with as
// many cores as its affinity mask allows: libraries that size their thread pools from sysconf
// then behave as on a real small machine instead of spinning threads for cores they cannot use.
#include <dlfcn.h>
#include <sched.h>
#include <unistd.h>

extern "C" long sysconf(int name) {
  using Sysconf = long (*)(int);
  static const auto real = reinterpret_cast<Sysconf>(dlsym(RTLD_NEXT, "sysconf"));
  if (name == _SC_NPROCESSORS_ONLN || name == _SC_NPROCESSORS_CONF) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  }
  return real(name);
}
