#include "link/identity.h"

UsbIds SplitDescriptor(const CString& descriptor) {
    UsbIds ids;
    int p1 = descriptor.Find("::");
    int p2 = descriptor.Find("::", 7);
    ids.vid = descriptor.Mid(p1 + 2, p2 - p1 - 2);
    int p3 = descriptor.Find("::", ids.vid.GetLength() + 8);
    ids.pid = descriptor.Mid(p2 + 2, p3 - p2 - 2);
    return ids;
}

void SplitVersion(const CString& reply, CString versions[4]) {
    CString field = reply.Mid(reply.ReverseFind(',') + 1, 11);
    versions[0] = field.Mid(6, 2);
    versions[1] = field.Mid(9, 2);
    versions[2] = field.Mid(0, 5);
    versions[3] = versions[2];
}

CString SerialOf(const CString& descriptor) {
    constexpr int kSerialField = 3;
    int start = 0;
    for (int field = 0; field < kSerialField; ++field) {
        int separator = descriptor.Find("::", start);
        if (separator < 0) return CString();
        start = separator + 2;
    }
    int end = descriptor.Find("::", start);
    // The serial is never the name's last field: "INSTR" follows it.
    return end < 0 ? CString() : descriptor.Mid(start, end - start);
}
