#pragma once
// The exclusive lock of one resource, shared across processes: a lock file per resource
// name with flock(), so that two copies of the tool never talk to one meter at once.
// flock() locks belong to an open file, so two sessions in one process exclude each other too.
#include <string>

class ExclusiveLock {
  public:
    ExclusiveLock(const std::string& directory, const std::string& resourceName);
    ~ExclusiveLock();
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

    // Tries once; true when this session holds the lock now.
    bool TryAcquire();
    void Release();
    bool Held() const { return held_; }
    // True when some other session (of any process) holds the lock.
    bool HeldElsewhere();

  private:
    int fd_ = -1;
    bool held_ = false;
};
