#pragma once
// The exclusive lock of one resource, shared across processes: a lock file per resource
// name with flock(), so that two copies of the tool never talk to one meter at once.
// flock() locks belong to an open file, so two sessions in one process exclude each other too.
//
// The lock files live in a private folder (lock_folder.h). A lock whose file can't be had is
// never taken: without the file nobody can be kept off the meter, so the session must not
// talk to it. Problem() then says why, in words for the user.
#include <string>

class ExclusiveLock {
  public:
    ExclusiveLock(const std::string& folder, const std::string& resourceName);
    ~ExclusiveLock();
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

    // The lock file of `resourceName` inside its folder.
    static std::string FileName(const std::string& resourceName);

    bool Usable() const { return fd_ >= 0; }
    const std::string& Problem() const { return problem_; }

    // Tries once; true when this session holds the lock now. Never true when not Usable().
    bool TryAcquire();
    void Release();
    bool Held() const { return held_; }
    // True when some other session (of any process) holds the lock, or it is not Usable().
    bool HeldElsewhere();

  private:
    int fd_ = -1;
    bool held_ = false;
    std::string problem_;
};
