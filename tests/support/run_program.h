// Runs a program of the build (kuvoemu, a demo tool) to its end, as a user
// runs it: its standard output and error go to the files given, or stay the
// test's own when a path is empty. Returns the exit status, or -1 when a
// signal ended it.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

inline int RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& out = {}, const std::filesystem::path& err = {}) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        auto redirect = [](const std::filesystem::path& file, int fd) {
            if (file.empty()) return true;
            const int opened = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            return opened >= 0 && ::dup2(opened, fd) >= 0;
        };
        if (!redirect(out, STDOUT_FILENO) || !redirect(err, STDERR_FILENO)) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
