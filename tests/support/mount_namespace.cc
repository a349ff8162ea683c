#include "tests/support/mount_namespace.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_tree.h"

namespace {

std::string Errno(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// The mount points of /proc/self/mountinfo, their octal escapes undone.
std::vector<std::string> MountPoints() {
  std::vector<std::string> points;
  std::FILE* table = std::fopen("/proc/self/mountinfo", "r");
  if (table == nullptr) return points;
  char line[4096];
  while (std::fgets(line, sizeof line, table) != nullptr) {
    char escaped[4096];
    if (std::sscanf(line, "%*d %*d %*s %*s %4095s", escaped) != 1) continue;
    std::string point;
    for (const char* p = escaped; *p != '\0'; ++p) {
      if (p[0] == '\\' && p[1] >= '0' && p[1] <= '3' && p[2] != '\0' &&
          p[3] != '\0') {
        point += static_cast<char>((p[1] - '0') * 64 + (p[2] - '0') * 8 +
                                   (p[3] - '0'));
        p += 3;
      } else {
        point += *p;
      }
    }
    points.push_back(point);
  }
  std::fclose(table);
  return points;
}

// Whether a mount made in this namespace on a directory below `base` shows
// in the namespace of the parent process too: a tmpfs is mounted on a probe
// directory, looked at through the parent's root, and unmounted again (which
// a mount passed on undoes there too).
bool MountsPassOnToTheParent(const std::string& base, std::string& reason) {
  std::string probe = base + "/veldrix-probe-XXXXXX";
  if (mkdtemp(probe.data()) == nullptr) {
    reason = Errno("mkdtemp " + probe);
    return true;
  }
  bool passedOn = true;
  if (mount("veldrix-probe", probe.c_str(), "tmpfs", 0, "size=4k") != 0) {
    reason = Errno("mount tmpfs on " + probe);
  } else {
    struct stat here;
    struct stat there;
    const std::string parentView =
        "/proc/" + std::to_string(getppid()) + "/root" + probe;
    if (stat(probe.c_str(), &here) != 0 ||
        stat(parentView.c_str(), &there) != 0) {
      reason = Errno("stat " + parentView);
    } else if (there.st_dev == here.st_dev) {
      reason = "the mount that holds " + base +
               " is shared, and / is no mount point to make it private at";
    } else {
      passedOn = false;
    }
    umount2(probe.c_str(), MNT_DETACH);
  }
  rmdir(probe.c_str());
  return passedOn;
}

}  // namespace

bool EnterPrivateMountNamespace() {
  if (unshare(CLONE_NEWNS) != 0) {
    std::perror("unshare(CLONE_NEWNS)");
    return false;
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
    return true;
  }
  if (errno != EINVAL) {
    std::perror("mount --make-rprivate /");
    return false;
  }
  // A chroot's / is no mount point, and the mount that holds it is out of
  // reach. Every mount in reach is made private; the one out of reach keeps
  // mounts made on it in this namespace unless it is shared, which a probe
  // in the folder of the tests' trees shows.
  for (const std::string& point : MountPoints()) {
    if (mount(nullptr, point.c_str(), nullptr, MS_REC | MS_PRIVATE, nullptr) !=
        0) {
      std::perror(("mount --make-rprivate " + point).c_str());
      return false;
    }
  }
  std::string reason;
  if (MountsPassOnToTheParent(TempBase(), reason)) {
    std::fprintf(stderr, "no private mount namespace: %s\n", reason.c_str());
    return false;
  }
  return true;
}
