#pragma once
// A Unix stream socket that carries whole frames: a 4-byte little-endian length, then that many
// bytes. The virtual meter's server and its backend speak through it; nothing else does.
//
// Contract: Send() and Receive() move one whole frame or report the other side gone (closed,
// reset, or a frame longer than kMaxFrame); they block until then. Sending to a side that is
// gone raises no signal. Errors come back as false with errno's sentence in `error`.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class FrameSocket {
  public:
    static constexpr uint32_t kMaxFrame = 1 << 20;

    static std::unique_ptr<FrameSocket> Connect(const std::string& path, std::string* error);
    explicit FrameSocket(int fd) : fd_(fd) {}
    ~FrameSocket();
    FrameSocket(const FrameSocket&) = delete;
    FrameSocket& operator=(const FrameSocket&) = delete;

    bool Send(const std::string& frame);
    bool Receive(std::string* frame);
    // The process at the other end, as the kernel saw it connect; -1 when unknown.
    pid_t PeerPid() const;
    int Fd() const { return fd_; }

  private:
    int fd_;
};

// Listens on a path; a stale socket file left there by an ended server is replaced, and the
// file goes when the listener does.
class FrameListener {
  public:
    static std::unique_ptr<FrameListener> Listen(const std::string& path, std::string* error);
    ~FrameListener();
    FrameListener(const FrameListener&) = delete;
    FrameListener& operator=(const FrameListener&) = delete;

    // Serves clients until `stop` turns true (checked at least every 100 ms): every frame a
    // client sends is given to `handle` with the client's number, and its answer sent back.
    // `gone` hears of each client that left.
    void Serve(const std::function<std::string(int client, const std::string& frame)>& handle,
               const std::function<void(int client)>& gone, const std::function<bool()>& stop);
    pid_t PeerPid(int client) const;

  private:
    FrameListener(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    struct Clients;
    int fd_;
    std::string path_;
    std::shared_ptr<Clients> clients_;
};

// Ends a process at once (SIGKILL); false when there is none to end.
bool KillProcess(pid_t pid);
