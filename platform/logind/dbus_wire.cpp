/*
 * Builds D-Bus method-call messages and reads message headers in the D-Bus binary wire format.
 * EncodeCall writes every argument as a string into a separate body buffer first, so the body
 * length and signature are known before the fixed header is written. The length of the
 * header-field array is patched in after the fields are written. MessageLength needs only the
 * first 16 bytes to tell how long a message is, and ParseHeader then walks the field array,
 * keeping the reply serial, file-descriptor count and body signature. Writer always emits
 * little-endian; Reader follows whichever byte order the message names.
 */
#include "platform/logind/dbus_wire.h"

#include "platform/little_endian.h"

namespace dbus_wire {
namespace {

// Header field codes as the D-Bus wire format numbers them.
constexpr uint8_t kFieldPath = 1;
constexpr uint8_t kFieldInterface = 2;
constexpr uint8_t kFieldMember = 3;
constexpr uint8_t kFieldReplySerial = 5;
constexpr uint8_t kFieldDestination = 6;
constexpr uint8_t kFieldSignature = 8;
constexpr uint8_t kFieldUnixFds = 9;
// Endian mark, type, flags and version, then body length, serial and field-array length: 16 bytes
// before the first field.
constexpr size_t kFixedLength = 16;
// The bus refuses anything larger; so do we, before trusting a length.
constexpr uint32_t kMaxMessage = 128u << 20;

class Writer {
  public:
    // Pads with zero bytes, measuring from the start of this buffer. The body is later appended at
    // an 8-aligned offset, so alignments computed inside it stay correct.
    void Align(size_t to) {
        while (bytes_.size() % to) bytes_.push_back(0);
    }
    void Byte(uint8_t value) { bytes_.push_back(value); }
    void U32(uint32_t value) {
        Align(4);
        little_endian::Append(&bytes_, value);
    }
    // Overwrites four bytes written earlier, for a length known only afterwards.
    void PutU32At(size_t at, uint32_t value) { little_endian::Write(bytes_.data() + at, value); }
    // A four-byte length that excludes the trailing NUL, then the bytes and the NUL: "ab" becomes
    // 02 00 00 00 'a' 'b' 00.
    void String(const std::string& text) {  // "s" and "o"
        U32(static_cast<uint32_t>(text.size()));
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        bytes_.push_back(0);
    }
    // The length takes one byte, so a signature holds at most 255 characters.
    void Signature(const std::string& text) {  // "g"
        bytes_.push_back(static_cast<uint8_t>(text.size()));
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        bytes_.push_back(0);
    }
    // Each header field is a struct of a code byte and a variant, so it starts on an 8-byte
    // boundary. The variant is a one-character signature followed by the value.
    void Field(uint8_t code, char type, const std::string& value) {
        Align(8);
        Byte(code);
        Signature(std::string(1, type));
        if (type == 'g') {
            Signature(value);
        } else {
            String(value);
        }
    }
    size_t Size() const { return bytes_.size(); }
    std::vector<uint8_t>& Bytes() { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

// A message says in its first byte which byte order its numbers have.
uint32_t ReadU32(const uint8_t* bytes, bool little) {
    const uint32_t value = little_endian::Read(bytes);
    return little ? value : __builtin_bswap32(value);
}

class Reader {
  public:
    Reader(const uint8_t* bytes, size_t count, bool little)
        : bytes_(bytes), count_(count), little_(little) {}
    // Fails when the padding would run past the end of the readable bytes.
    bool Align(size_t to) {
        while (at_ % to) {
            if (at_ >= count_) return false;
            ++at_;
        }
        return true;
    }
    bool Byte(uint8_t* value) {
        if (at_ >= count_) return false;
        *value = bytes_[at_++];
        return true;
    }
    bool U32(uint32_t* value) {
        if (!Align(4) || count_ - at_ < 4) return false;
        *value = ReadU32(bytes_ + at_, little_);
        at_ += 4;
        return true;
    }
    bool String(std::string* text) {
        uint32_t length = 0;
        // The extra byte is the trailing NUL. Widening to size_t keeps a length of 0xFFFFFFFF from
        // wrapping to 0.
        if (!U32(&length) || count_ - at_ < size_t{length} + 1) return false;
        text->assign(reinterpret_cast<const char*>(bytes_ + at_), length);
        at_ += length + 1;
        return true;
    }
    bool Signature(std::string* text) {
        uint8_t length = 0;
        if (!Byte(&length) || count_ - at_ < size_t{length} + 1) return false;
        text->assign(reinterpret_cast<const char*>(bytes_ + at_), length);
        at_ += length + 1;
        return true;
    }
    size_t At() const { return at_; }
    void Seek(size_t at) { at_ = at; }

  private:
    const uint8_t* bytes_;
    size_t count_;
    bool little_;
    size_t at_ = 0;
};

// Example: 17 rounds up to 24.
size_t RoundUp8(size_t n) {
    return (n + 7) / 8 * 8;
}

}  // namespace

std::vector<uint8_t> EncodeCall(const Call& call, uint32_t serial) {
    Writer body;
    std::string signature;
    for (const std::string& argument : call.arguments) {
        body.String(argument);
        signature += 's';
    }
    Writer message;
    // 'l' marks little-endian numbers, matching everything Writer emits.
    message.Byte('l');
    message.Byte(static_cast<uint8_t>(Type::kCall));
    message.Byte(0);  // flags
    message.Byte(1);  // protocol version
    message.U32(static_cast<uint32_t>(body.Size()));
    message.U32(serial);
    // Remembers where the field-array length goes; the zero written next is a placeholder filled
    // in at the end.
    const size_t fieldsLength = message.Size();
    message.U32(0);
    const size_t fieldsStart = message.Size();
    message.Field(kFieldPath, 'o', call.path);
    message.Field(kFieldInterface, 's', call.interface);
    message.Field(kFieldMember, 's', call.member);
    message.Field(kFieldDestination, 's', call.destination);
    // A call without arguments has an empty body and carries no signature field.
    if (!signature.empty()) message.Field(kFieldSignature, 'g', signature);
    // The array length counts the fields only, not the padding that follows the last one.
    message.PutU32At(fieldsLength, static_cast<uint32_t>(message.Size() - fieldsStart));
    // The body must start on an 8-byte boundary.
    message.Align(8);
    std::vector<uint8_t>& bytes = message.Bytes();
    bytes.insert(bytes.end(), body.Bytes().begin(), body.Bytes().end());
    return bytes;
}

std::optional<size_t> MessageLength(const uint8_t* bytes, size_t count) {
    if (count < kFixedLength) return std::nullopt;
    if (bytes[0] != 'l' && bytes[0] != 'B') return std::nullopt;
    const bool little = bytes[0] == 'l';
    const uint32_t body = ReadU32(bytes + 4, little);
    const uint32_t fields = ReadU32(bytes + 12, little);
    // Both lengths are capped before they are added, so the sum cannot overflow. Example: fields
    // 109 and body 8 give RoundUp8(125) + 8 = 136.
    if (body > kMaxMessage || fields > kMaxMessage) return std::nullopt;
    return RoundUp8(kFixedLength + fields) + body;
}

std::optional<Header> ParseHeader(const uint8_t* bytes, size_t count) {
    std::optional<size_t> length = MessageLength(bytes, count);
    // The whole message must already be in `bytes`.
    if (!length || count < *length) return std::nullopt;
    const bool little = bytes[0] == 'l';
    Header header;
    header.type = static_cast<Type>(bytes[1]);
    header.totalLength = *length;
    const uint32_t fields = ReadU32(bytes + 12, little);
    header.bodyOffset = RoundUp8(kFixedLength + fields);
    // The reader is limited to the end of the field array, so no field can be read past it.
    Reader reader(bytes, kFixedLength + fields, little);
    reader.Seek(kFixedLength);
    while (reader.At() < kFixedLength + fields) {
        uint8_t code = 0;
        std::string type;
        if (!reader.Align(8) || !reader.Byte(&code) || !reader.Signature(&type))
            return std::nullopt;
        std::string text;
        uint32_t number = 0;
        bool read = false;
        if (type == "s" || type == "o") {
            read = reader.String(&text);
        } else if (type == "g") {
            read = reader.Signature(&text);
        } else if (type == "u") {
            read = reader.U32(&number);
        }
        if (!read) return std::nullopt;  // a field of a type no header field has
        // Fields with other codes are read to move past them and then dropped.
        if (code == kFieldReplySerial) header.replySerial = number;
        if (code == kFieldUnixFds) header.unixFds = number;
        if (code == kFieldSignature) header.signature = text;
    }
    return header;
}

}  // namespace dbus_wire
