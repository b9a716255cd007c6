// Peak memory of one avatar upload through the worker's request handling, each in a child process
// of its own: pictures refused for their size (JPEG frame headers hidden behind a TEM marker, the
// pictures that once made the worker allocate gigabytes) beside an accepted portrait, which is
// decoded and searched for its face. Prints megabytes above the process before the upload.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "device.h"
#include "fixtures.h"
#include "worker_api.h"

using namespace brivana::worker;

namespace {

long residentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

struct Outcome {
  long status = 0;
  double peakMb = -1;
};

// Forked before OpenCV starts any thread, so that the child's face search starts its own.
Outcome inChild(const std::function<int()>& work) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    fitOpenCvThreads();  // as the worker does when it starts
    const long before = residentKb();
    const long status = work();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long figures[2] = {status, usage.ru_maxrss - before};
    const auto written = write(pipeFds[1], figures, sizeof figures);
    _exit(written == sizeof figures ? 0 : 1);
  }
  close(pipeFds[1]);
  long figures[2] = {0, 0};
  const bool read = ::read(pipeFds[0], figures, sizeof figures) == sizeof figures;
  close(pipeFds[0]);
  waitpid(pid, nullptr, 0);
  if (!read) return {};
  return {figures[0], double(figures[1]) / 1024};
}

std::string form(const std::string& picture) {
  return "--b\r\nContent-Disposition: form-data; name=\"image\"; filename=\"avatar.jpg\"\r\n\r\n" +
         picture + "\r\n--b--\r\n";
}

}  // namespace

int main() {
  StudioSession session;
  WorkerApi api(session, deviceName(), kDefaultCascadeDir);
  struct Picture {
    const char* what;
    std::string bytes;
  } pictures[] = {
      {"40000x40000 JPEG behind a TEM marker (refused)",
       fixtures::jpegWithHiddenFrameHeader(40000, 40000, 192)},
      {"30000x30000 JPEG behind a TEM marker (refused)",
       fixtures::jpegWithHiddenFrameHeader(30000, 30000, 3500 << 10)},
      {"1024x1024 portrait (accepted, the bare counterpart)",
       fixtures::fileBytes(fixtures::portrait("elena"))},
  };
  std::printf(
      "avatar upload, peak memory above the worker before it (limit for a refused picture "
      "64 MB):\n");
  for (const auto& picture : pictures) {
    const auto body = form(picture.bytes);
    const auto outcome = inChild([&] {
      return api.handle({"POST", "/api/set-avatar", "multipart/form-data; boundary=b", body})
          .status;
    });
    if (outcome.peakMb < 0)
      std::printf("  %-52s %9zu bytes  the worker died\n", picture.what, picture.bytes.size());
    else
      std::printf("  %-52s %9zu bytes  answer %3ld  peak %+7.1f MB\n", picture.what,
                  picture.bytes.size(), outcome.status, outcome.peakMb);
  }
  return 0;
}
