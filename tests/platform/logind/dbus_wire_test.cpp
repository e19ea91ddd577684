// The D-Bus messages of the sleep lock: a call reads back as what it says, and a message whose
// fixed part is cut or wrong is not taken as one.
#include "platform/logind/dbus_wire.h"

#include <gtest/gtest.h>

namespace {

TEST(DbusWire, ACallReadsBackWithItsTypeSignatureAndLength) {
    std::vector<uint8_t> call = dbus_wire::EncodeCall({"org.freedesktop.login1",
                                                       "/org/freedesktop/login1",
                                                       "org.freedesktop.login1.Manager",
                                                       "Inhibit",
                                                       {"sleep", "Tessal_update", "why", "block"}},
                                                      7);
    ASSERT_EQ(dbus_wire::MessageLength(call.data(), call.size()), call.size());
    std::optional<dbus_wire::Header> header = dbus_wire::ParseHeader(call.data(), call.size());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->type, dbus_wire::Type::kCall);
    EXPECT_EQ(header->signature, "ssss");
    EXPECT_EQ(header->bodyOffset % 8, 0u);
    // The body: four strings, each a 4-byte length, its bytes and a NUL, aligned to 4.
    EXPECT_EQ(call.size() - header->bodyOffset,
              4 + 5 + 1 + 2 + 4 + 13 + 1 + 2 + 4 + 3 + 1 + 4 + 5 + 1);
    EXPECT_EQ(call[header->bodyOffset], 5);  // "sleep"

    std::vector<uint8_t> hello = dbus_wire::EncodeCall(
        {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", {}}, 1);
    header = dbus_wire::ParseHeader(hello.data(), hello.size());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->signature, "");
    EXPECT_EQ(header->bodyOffset, hello.size());
}

TEST(DbusWire, CutOrForeignBytesAreNoMessage) {
    std::vector<uint8_t> call = dbus_wire::EncodeCall({"d", "/p", "i.f", "M", {"a"}}, 1);
    EXPECT_FALSE(dbus_wire::MessageLength(call.data(), 15));
    EXPECT_FALSE(dbus_wire::ParseHeader(call.data(), call.size() - 1));
    std::vector<uint8_t> foreign = call;
    foreign[0] = 'x';
    EXPECT_FALSE(dbus_wire::MessageLength(foreign.data(), foreign.size()));
    std::vector<uint8_t> huge = call;
    huge[7] = 0xFF;  // a body length far beyond what a bus sends
    EXPECT_FALSE(dbus_wire::MessageLength(huge.data(), huge.size()));
}

}  // namespace
