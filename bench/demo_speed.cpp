// How fast kuvoemu runs the demo software headless and unpaced: runs
// `kuvoemu --headless --frames N --stats` in the demo's working folder a few
// times, with typed text so that the program echoes keys, plays tones and
// scrolls, and prints the emulated MHz of each run and their median. The
// windowed program paces the board at 33.3 MHz; the goal is ten times that.
//
//   demo_speed [FRAMES [RUNS]]      (defaults: 3000 frames, 5 runs)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr double kPacedMHz = 300000.0 / 9000.0;  // 300000 T-states every 9 ms
constexpr double kGoalMHz = 10 * kPacedMHz;

struct Result {
    bool ok = false;
    double mhz = 0;          // as the runner measured its run loop
    double wallSeconds = 0;  // the whole process, start-up included
    double tstates = 0;
};

Result RunOnce(unsigned frames) {
    int pipeFds[2];
    Result result;
    if (pipe(pipeFds) != 0) return result;
    const auto began = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        const std::string count = std::to_string(frames);
        execl(KUVOEMU_PATH, KUVOEMU_PATH, "--headless", "--dir", KUVO_DEMO_DIR, "--frames", count.c_str(),
              "--stats", "--type-at", "30", "--type",
              "The quick brown fox\njumps over\nthe lazy dog.\n1\n2\n3\n4\n5\n", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const auto mhzAt = text.find("emulated MHz: ");
    const auto tAt = text.find("T-states: ");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || mhzAt == std::string::npos ||
        tAt == std::string::npos) {
        std::fprintf(stderr, "demo_speed: kuvoemu failed: %s\n", text.c_str());
        return result;
    }
    result.mhz = std::atof(text.c_str() + mhzAt + 14);
    result.tstates = std::atof(text.c_str() + tAt + 10);
    result.ok = true;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned frames = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 3000;
    const unsigned runs = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 5;
    if (frames == 0 || runs == 0) {
        std::fprintf(stderr, "Usage: demo_speed [FRAMES [RUNS]]\n");
        return 1;
    }
    std::printf("kuvoemu --headless on the demo (%s), %u frames a run\n", KUVO_DEMO_DIR, frames);
    std::vector<double> loop, whole;
    for (unsigned i = 0; i < runs; ++i) {
        const Result r = RunOnce(frames);
        if (!r.ok) return 1;
        const double wholeMHz = r.tstates / r.wallSeconds / 1e6;
        std::printf("run %u: %.1f MHz emulated (run loop), %.1f MHz with start-up, %.2f s\n", i + 1, r.mhz,
                    wholeMHz, r.wallSeconds);
        loop.push_back(r.mhz);
        whole.push_back(wholeMHz);
    }
    std::sort(loop.begin(), loop.end());
    std::sort(whole.begin(), whole.end());
    const double median = loop[loop.size() / 2];
    std::printf(
        "median: %.1f MHz emulated (%.1f with start-up), %.1f x the paced %.1f MHz; goal %.0f MHz: %s\n",
        median, whole[whole.size() / 2], median / kPacedMHz, kPacedMHz, kGoalMHz,
        median >= kGoalMHz ? "met" : "NOT met");
    return 0;
}
