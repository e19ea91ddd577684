#pragma once
// The record of one update session: a text file that tells afterwards what happened, for the
// user whose update was interrupted and for whoever helps them. One file per session, in the
// records folder (records_folder.h, which names the files, keeps the newest and refuses a
// folder that is not the user's own).
//
// Every line carries the local time it was written at. The session writes the meter, the
// package with its SHA-256, the facts of both images, the confirmation and its answer, its
// stages and its outcome; everything the tool prints on the console and every line of the
// protocol log arrives by itself, in the order it happened, for as long as the record lives.
// Each line reaches the file at once, and each stage also reaches the disk, so a session
// that is killed leaves its record up to that point.
//
// A record that can't be written never stops an update: its first failure is reported in one
// line through `complain` (standard error unless a test says otherwise), later lines are
// dropped. The update flow (session/update_flow.h) writes it for the window and tessal-flash
// alike.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/records_folder.h"
#include "platform/console.h"
#include "platform/cstring.h"

class StateFile;

class UpdateRecord {
  public:
    static constexpr size_t kRecordsKept = ::kRecordsKept;

    struct Setup {
        std::string folder;                                // empty: UpdateRecordFolder()
        int64_t startUnixMs = 0;                           // 0: now
        std::function<void(const std::string&)> complain;  // empty: standard error
    };

    // Starts the record of a session with the meter of this resource name.
    explicit UpdateRecord(const CString& resourceName);
    UpdateRecord(const CString& resourceName, Setup setup);
    // Stops listening; a record left without an outcome says that the session ended early.
    ~UpdateRecord();
    UpdateRecord(const UpdateRecord&) = delete;
    UpdateRecord& operator=(const UpdateRecord&) = delete;

    void Meter(const CString& identity, const CString& resource);
    // The package and the SHA-256 of its content, `size` bytes at `bytes`; nullptr when it
    // could not be read.
    void Package(const CString& path, const uint8_t* bytes, size_t size);
    void ImageFacts(int image, const CString& version, const CString& vid, const CString& pid);
    void Confirmation(const CString& question, bool yes);
    void Stage(const char* what);
    void Outcome(const CString& text);

    // The file of the record; empty when none could be made.
    std::string Path() const;

  private:
    class ConsoleTap final : public ConsoleBackend {
      public:
        ConsoleTap(UpdateRecord& record, ConsoleBackend& next) : record_(record), next_(next) {}
        void Write(std::string_view text) override;
        int ReadKey(bool echo) override;

      private:
        UpdateRecord& record_;
        ConsoleBackend& next_;
    };

    void Line(const char* kind, std::string_view text);  // holds mutex_
    void Fail(const std::string& why);                   // holds mutex_
    void CatchUpLog();                                   // holds mutex_
    void FlushPending();                                 // holds mutex_
    void ConsoleText(std::string_view text);
    void Sync();  // holds mutex_
    std::string Stamp() const;

    mutable std::mutex mutex_;
    Setup setup_;
    std::unique_ptr<StateFile> file_;
    bool failed_ = false;
    bool ended_ = false;
    uint64_t clockAtStart_ = 0;
    std::string logSeen_;         // the protocol log as far as it was recorded
    std::string logPending_;      // its last line, not yet ended
    std::string consolePending_;  // the console's line being written
    ConsoleBackend* previousConsole_ = nullptr;
    std::unique_ptr<ConsoleTap> tap_;
};
