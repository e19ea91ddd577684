/*
 * Runs copies of the running executable with pipes on their standard output and error, and turns
 * what they write into news one line at a time. Start() forks and execs, and the parent keeps the
 * read ends in a Child. Next() polls every open stream, splits what it reads at line feeds into
 * the ready_ queue, and hands out one item per call. A child is reaped only once both its streams
 * have closed. Buffered news is always handed out before a new poll, so a child's lines come
 * before its end. The destructor calls Next() until Running() reaches zero.
 */
#include "platform/child_processes.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace {

constexpr const char* kSelf = "/proc/self/exe";

// Closes whichever ends of a pipe were made. An end still -1 was never filled, so a failure on the
// third pipe still closes the first two.
void CloseBoth(int fds[2]) {
    for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0) close(fds[i]);
}

}  // namespace

ChildProcesses::~ChildProcesses() {
    while (Running() > 0) Next(-1);
}

int ChildProcesses::Start(const std::vector<std::string>& args, std::string* error) {
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    // O_CLOEXEC keeps these ends out of every exec'd program. A child keeps only the copies that
    // dup2 places on 0, 1 and 2, because dup2 does not carry the flag over, and it never holds
    // another child's pipes.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        *error = std::string("cannot make a pipe: ") + strerror(errno);
        CloseBoth(in);
        CloseBoth(out);
        CloseBoth(err);
        return -1;
    }
    // Everything the child needs is made before fork: between fork and exec only calls that
    // are safe in a copy of a process that may have other threads.
    std::vector<std::string> argvText = {kSelf};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers point into argvText, so argvText must not grow or be destroyed before execv.
    for (std::string& arg : argvText) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execv(kSelf, argv.data());
        // execv returns only when it fails. _exit ends the copy without running exit handlers or
        // flushing stdio buffers copied from the parent, and the parent later reads exitCode 127.
        _exit(127);
    }
    // Saved before the close() calls below can overwrite errno.
    const int forkErrno = errno;
    close(in[0]);
    close(in[1]);  // nobody writes: the child reads the end at once
    // Without closing its own write ends, the parent would never see end of file on these pipes
    // after the child exits.
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        *error = std::string("cannot start a copy of the tool: ") + strerror(forkErrno);
        return -1;
    }
    Child child;
    child.pid = pid;
    child.fds[0] = out[0];
    child.fds[1] = err[0];
    children_.push_back(std::move(child));
    // The number is the index in children_. Children are never removed, so a number stays valid
    // for the object's lifetime.
    return static_cast<int>(children_.size()) - 1;
}

int ChildProcesses::Running() const {
    int running = 0;
    for (const Child& child : children_)
        if (!child.ended) ++running;
    return running;
}

// Only children not yet waited for are signalled, because a reaped pid may already belong to
// another process.
void ChildProcesses::Signal(int signal) {
    for (const Child& child : children_)
        if (!child.ended) kill(child.pid, signal);
}

bool ChildProcesses::TakeBuffered(ChildNews* news) {
    if (ready_.empty()) return false;
    *news = std::move(ready_.front());
    ready_.erase(ready_.begin());
    return true;
}

void ChildProcesses::Reap(Child& child, int number, ChildNews* news) {
    int status = 0;
    // Blocks until the child exits, so a child that closed both streams but keeps running holds
    // Next() here.
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    child.ended = true;
    news->child = number;
    news->kind = ChildNews::Kind::kEnded;
    // A child ended by a signal gets exitCode -1 and the signal number. One that exited gets its
    // status and 0.
    news->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    news->endedBySignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

std::optional<ChildNews> ChildProcesses::Next(int timeoutMs) {
    ChildNews news;
    if (TakeBuffered(&news)) return news;

    std::vector<pollfd> polled;
    // Maps each entry of `polled` back to its child and stream (0 output, 1 error).
    std::vector<std::pair<int, int>> owners;  // child, stream
    for (size_t c = 0; c < children_.size(); ++c) {
        Child& child = children_[c];
        if (child.ended) continue;
        if (child.fds[0] < 0 && child.fds[1] < 0) {
            // Both streams closed: the child is ending, or has ended.
            Reap(child, static_cast<int>(c), &news);
            return news;
        }
        for (int s = 0; s < 2; ++s) {
            if (child.fds[s] < 0) continue;
            polled.push_back(pollfd{child.fds[s], POLLIN, 0});
            owners.emplace_back(static_cast<int>(c), s);
        }
    }
    // Also reached when no child was ever started.
    if (polled.empty()) return std::nullopt;
    // A signal noted meanwhile ends the wait early (EINTR): the caller looks at it.
    if (poll(polled.data(), polled.size(), timeoutMs) <= 0) return std::nullopt;

    for (size_t p = 0; p < polled.size(); ++p) {
        if (polled[p].revents == 0) continue;
        const auto [c, s] = owners[p];
        Child& child = children_[static_cast<size_t>(c)];
        char buffer[4096];
        const ssize_t got = read(child.fds[s], buffer, sizeof buffer);
        // An interrupted read leaves the stream open, and the next call polls it again.
        if (got < 0 && errno == EINTR) continue;
        const ChildNews::Kind kind = s == 0 ? ChildNews::Kind::kOutput : ChildNews::Kind::kError;
        std::string& partial = child.partial[s];
        // End of file and a read error both close the stream. Any unfinished text is flushed as a
        // last whole line: a child that writes "abc" and exits yields kOutput "abc", then kEnded
        // on a later call.
        if (got <= 0) {
            close(child.fds[s]);
            child.fds[s] = -1;
            if (!partial.empty()) ready_.push_back(ChildNews{c, kind, std::move(partial), -1, 0});
            partial.clear();
            continue;
        }
        partial.append(buffer, static_cast<size_t>(got));
        // Example: partial "12\n34" queues "12" and keeps "34" for the next read.
        for (size_t end; (end = partial.find('\n')) != std::string::npos;) {
            ready_.push_back(ChildNews{c, kind, partial.substr(0, end), -1, 0});
            partial.erase(0, end + 1);
        }
    }
    // Several streams may be ready at once, so the extra lines wait in ready_ for later calls.
    if (TakeBuffered(&news)) return news;
    return std::nullopt;
}
