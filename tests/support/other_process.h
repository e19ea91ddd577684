#pragma once
// Another process on the same machine, for tests of what must hold across processes (the
// exclusive lock on a meter). The child runs `body`, which tells the test with Ready() when it
// holds what the test needs and then waits in AwaitRelease() until the test lets it go; the
// child's exit code is the body's result.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

class OtherProcess {
  public:
    class Channel {
      public:
        void Ready(char report) { (void)!write(readyOut_, &report, 1); }
        void AwaitRelease() {
            char byte;
            (void)!read(releaseIn_, &byte, 1);
        }

      private:
        friend class OtherProcess;
        int readyOut_ = -1;
        int releaseIn_ = -1;
    };

    explicit OtherProcess(const std::function<int(Channel&)>& body) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) return;
        readyIn_ = ready[0];
        releaseOut_ = release[1];
        child_ = fork();
        if (child_ == 0) {
            Channel channel;
            channel.readyOut_ = ready[1];
            channel.releaseIn_ = release[0];
            _exit(body(channel));
        }
        close(ready[1]);
        close(release[0]);
    }
    ~OtherProcess() { Finish(); }
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;

    // What the child reported with Ready(), or 0 when it ended without reporting.
    char WaitReady() {
        char report = 0;
        return read(readyIn_, &report, 1) == 1 ? report : 0;
    }

    // Ends the child at once (SIGKILL), as a crash or `kill -9` would: nothing of it runs after.
    void Kill() {
        if (child_ > 0) kill(child_, SIGKILL);
        Finish();
    }

    // Lets the child go and waits for it; its exit code, or -1 when it did not exit normally.
    int Finish() {
        if (child_ <= 0) return -1;
        // A child that already ended (or was ended) must not take the test down with SIGPIPE.
        struct sigaction ignore {
        }, before{};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &before);
        (void)!write(releaseOut_, "x", 1);
        sigaction(SIGPIPE, &before, nullptr);
        int status = 0;
        pid_t done = waitpid(child_, &status, 0);
        child_ = 0;
        close(readyIn_);
        close(releaseOut_);
        return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t child_ = -1;
    int readyIn_ = -1;
    int releaseOut_ = -1;
};
