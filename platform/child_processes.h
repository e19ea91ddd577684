#pragma once
// Copies of this very program run as children, each with arguments of its own, whose standard
// output and error come back to the parent line by line. A run over several meters starts one
// copy per meter: each has its own process state, its own hold on its meter and its own end, so
// that whatever happens to one (a fault, a crash, a kill) happens to that one alone.
//
// Contract:
//  - Start() runs /proc/self/exe with `args` (argv[1]...) and the parent's environment, in the
//    parent's process group (Ctrl-C on the terminal reaches every copy, as it reaches the
//    parent); its standard input is a pipe with nobody writing (end of file at once); its
//    standard output and error are pipes to the parent. Returns the child's number (from 0, in
//    the order started), or -1 with `error` filled.
//  - Next() waits up to `timeoutMs` (negative: for ever) for the next piece of news of any
//    child: a whole line on its output or error (without its line feed; a last line without
//    one counts as whole once the child closes the stream), or its end, which comes after the
//    last of its lines. nullopt when nothing whole came: the time passed, a signal came (the
//    caller looks at it), only part of a line arrived, or no child is left to wait for.
//  - Signal() sends `signal` to every child that has not ended.
//  - Every child has ended and been waited for when the object is destroyed (it waits for them:
//    a copy writing a meter is never left behind).
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

struct ChildNews {
    enum class Kind { kOutput, kError, kEnded };
    int child = -1;
    Kind kind = Kind::kOutput;
    std::string line;       // kOutput, kError
    int exitCode = -1;      // kEnded: its exit status when it exited
    int endedBySignal = 0;  // kEnded: the signal that ended it, 0 when it exited
};

class ChildProcesses {
  public:
    ChildProcesses() = default;
    ~ChildProcesses();
    ChildProcesses(const ChildProcesses&) = delete;
    ChildProcesses& operator=(const ChildProcesses&) = delete;

    int Start(const std::vector<std::string>& args, std::string* error);
    std::optional<ChildNews> Next(int timeoutMs);
    void Signal(int signal);
    // Children started and not yet reported as ended.
    int Running() const;

  private:
    struct Child {
        pid_t pid = -1;
        int fds[2] = {-1, -1};  // output, error; -1 once closed
        std::string partial[2];
        bool ended = false;
    };
    bool TakeBuffered(ChildNews* news);
    void Reap(Child& child, int number, ChildNews* news);

    std::vector<Child> children_;
    std::vector<ChildNews> ready_;
};
