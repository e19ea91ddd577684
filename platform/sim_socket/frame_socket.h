#pragma once
// A Unix stream socket that carries whole frames: a 4-byte little-endian length, then that many
// bytes. The virtual meter's server and its backend speak through it; nothing else does.
//
// Contract: Send() and Receive() move one whole frame or report the other side gone (closed,
// reset, or a frame longer than kMaxFrame); they block until then. Queue() and Await() never
// wait past their deadline: what did not move in time stays, and the next Await() goes on
// from there, so the stream never loses its place. The two kinds are not mixed on one socket.
// Sending to a side that is gone raises no signal. Errors come back as false with errno's
// sentence in `error`.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class FrameSocket {
  public:
    static constexpr uint32_t kMaxFrame = 1 << 20;

    // Never waits for a server that does not take the connection.
    static std::unique_ptr<FrameSocket> Connect(const std::string& path, std::string* error);
    explicit FrameSocket(int fd) : fd_(fd) {}
    ~FrameSocket();
    FrameSocket(const FrameSocket&) = delete;
    FrameSocket& operator=(const FrameSocket&) = delete;

    bool Send(const std::string& frame);
    bool Receive(std::string* frame);

    enum class Outcome { kDone, kLate, kGone };
    // `frame` goes out now, or with the next Await() as far as the socket did not take it.
    void Queue(const std::string& frame);
    // Sends what is queued and takes the next whole frame that came in, until `deadlineMs` on
    // CurrentClock() has passed (kLate).
    Outcome Await(uint64_t deadlineMs, std::string* frame);

    // The process at the other end, as the kernel saw it connect; -1 when unknown.
    pid_t PeerPid() const;
    int Fd() const { return fd_; }

  private:
    // Sends what the socket takes now; false when the other side is gone.
    bool SendQueued();

    int fd_;
    std::string out_;  // queued, not yet sent
    std::string in_;   // received, not yet a whole frame
};

// Listens on a path that is free, or holds a socket nobody answers on any more (one left by a
// server that ended: it is replaced). A path where a server answers, or that holds anything
// else, is refused and left as it is. The socket goes when the listener does, unless it was
// replaced meanwhile.
class FrameListener {
  public:
    // nullptr with the reason in `error`; `taken` tells a path that is another's (a server
    // answers there, or it is no socket) from a socket that could not be made.
    static std::unique_ptr<FrameListener> Listen(const std::string& path, std::string* error,
                                                 bool* taken = nullptr);
    ~FrameListener();
    FrameListener(const FrameListener&) = delete;
    FrameListener& operator=(const FrameListener&) = delete;

    // Serves clients until `stop` turns true (checked at least every 100 ms), each on a thread
    // of its own, so that a client that stalls in the middle of a frame, or never reads its
    // answers, holds up no one else. Every frame a client sends is given to `handle` with the
    // client's number, and its answer sent back. `gone` hears once of each client that left,
    // as soon as its end closed: perhaps while `handle` still works on its last request, and
    // always before a client that came after is served. Both are called from several threads.
    void Serve(const std::function<std::string(int client, const std::string& frame)>& handle,
               const std::function<void(int client)>& gone, const std::function<bool()>& stop);
    pid_t PeerPid(int client) const;

  private:
    FrameListener(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    struct Client;
    struct Clients;
    int fd_;
    std::string path_;
    dev_t device_ = 0;  // the socket file made, for the destructor to know it
    ino_t inode_ = 0;
    std::shared_ptr<Clients> clients_;
};

// Ends a process at once (SIGKILL); false when there is none to end.
bool KillProcess(pid_t pid);
