#pragma once
// tessal-virtual-meter (the virtual meter in a process of its own, served on a Unix socket),
// for tests of what holds between programs.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// tessal-virtual-meter, started for one test and ended with SIGTERM.
class MeterProcess {
  public:
    MeterProcess(const std::string& program, const std::string& scenario, const std::string& socket,
                 std::vector<std::string> options = {}) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test that crashes leaves no meter behind
            dup2(out[1], STDOUT_FILENO);
            dup2(out[1], STDERR_FILENO);
            std::vector<std::string> args = {program, scenario, "--socket", socket};
            args.insert(args.end(), options.begin(), options.end());
            std::vector<char*> argv;
            for (std::string& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        // It says so once it listens, or says why it does not.
        char ch;
        while (said_.find('\n') == std::string::npos && read(out[0], &ch, 1) == 1) said_ += ch;
        ready_ = said_.rfind("tessal-virtual-meter: serving ", 0) == 0;
        output_ = out[0];  // kept open: what it says later must not end it
    }
    ~MeterProcess() { Stop(); }
    bool Ready() const { return ready_; }
    // Its first line: that it serves, or why not.
    const std::string& Said() const { return said_; }
    // Stops it in its tracks and lets it go on, as a debugger or a frozen machine would.
    void Freeze() {
        frozen_ = true;
        kill(pid_, SIGSTOP);
        int status = 0;
        waitpid(pid_, &status, WUNTRACED);  // back once every thread of it has stopped
    }
    void Thaw() {
        frozen_ = false;
        kill(pid_, SIGCONT);
    }
    // Ends it as a person would (SIGTERM); its exit code. One that never served ends by itself.
    int Stop() {
        if (pid_ <= 0) return -1;
        // A SIGCONT only where it is needed, and before the end: one that comes while it exits
        // can hang the leak checker of a sanitized build, which stops every thread to look.
        if (frozen_) Thaw();
        if (ready_) kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
        close(output_);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int output_ = -1;
    bool ready_ = false;
    bool frozen_ = false;
    std::string said_;
};
