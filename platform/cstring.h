#pragma once
// CString: the 8-bit growable text every message, reply and version token travels in.
// Bytes, not characters: a text may hold NUL bytes (a meter reply is whatever arrived),
// equality is byte-wise, and every extraction is clipped to the text instead of failing.
#include <cstddef>
#include <string>
#include <string_view>

class CString {
  public:
    CString() = default;
    CString(const char* text);               // NUL-terminated; nullptr is the empty text
    CString(const char* bytes, int length);  // exactly `length` bytes, NUL bytes included
    explicit CString(std::string_view bytes) : text_(bytes) {}

    int GetLength() const { return static_cast<int>(text_.size()); }
    bool IsEmpty() const { return text_.empty(); }
    void Empty() { text_.clear(); }
    const char* GetString() const { return text_.c_str(); }
    operator const char*() const { return text_.c_str(); }
    std::string_view View() const { return text_; }
    char GetAt(int index) const { return text_.at(static_cast<size_t>(index)); }

    // 0-based index of the first occurrence at or after `start`, or -1.
    int Find(const char* sub, int start = 0) const;
    int Find(char ch, int start = 0) const;
    int ReverseFind(char ch) const;

    CString Left(int count) const;
    CString Right(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;

    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

    CString& operator=(const char* text);
    CString& operator+=(const CString& other);
    CString& operator+=(const char* text);
    CString& operator+=(char ch);

    friend bool operator==(const CString& a, const CString& b) { return a.text_ == b.text_; }
    friend bool operator==(const CString& a, const char* b) { return a.text_ == CString(b).text_; }

  private:
    std::string text_;
};

CString operator+(const CString& a, const CString& b);
CString operator+(const CString& a, const char* b);
CString operator+(const char* a, const CString& b);
